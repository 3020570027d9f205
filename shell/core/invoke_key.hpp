#pragma once
// The per-run key that every command call of the shell's page script carries.

#include <string>
#include <string_view>

namespace shell {

// 32 random bytes from the kernel as 64 lowercase hex digits; fresh on every call.
std::string make_invoke_key();

// Compares in time independent of where the texts differ.
bool invoke_key_matches(std::string_view expected, std::string_view given);

}  // namespace shell
