#pragma once
// The completion token of the gateway's coroutines: an operation's error code comes back as a
// value in a tuple, never as an exception.

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

namespace tor {

inline constexpr auto as_result = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace tor
