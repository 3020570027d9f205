#pragma once
// A response body between libcurl and the page's "fetch_read_body" calls: a bounded buffer
// that the transfer fills and the page drains, one chunk per call.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/command_call.hpp"

namespace shell::http {

class BodyBuffer {
 public:
  // `on_room`: the producer was told to pause and the buffer has room again (called without
  // the lock held, from the reading thread). `on_end`: the page has been told the end, the
  // failure or the cancellation; called once.
  BodyBuffer(std::size_t limit, std::size_t chunk, std::function<void()> on_room,
             std::function<void()> on_end);

  // Producer. False when the buffer is full: nothing was taken, pause and offer it again
  // after `on_room`.
  bool push(std::string_view bytes);
  void finish();
  void fail(std::string error);

  // The page. Answers {data: base64, done: false} with what is buffered, {data: "", done:
  // true} at the end, or the failure; waits for the producer when there is nothing yet.
  // A second read while one waits is refused.
  void read(Responder responder);

  // Ends the body: a waiting read and every later one is refused with `reason`.
  void cancel(const std::string& reason);

 private:
  enum class State { open, finished, failed };

  // What a read is told; turned into its reply outside the lock.
  struct Answer {
    enum class Kind { chunk, end, failure } kind;
    std::string text;  // the chunk's bytes, or the failure
  };

  // Under the lock: the answer for a read now, or nullopt to wait. Sets `ended` when it tells
  // the end for the first time and `room` when the producer may resume.
  std::optional<Answer> answer_locked(bool& ended, bool& room);
  static Reply to_reply(Answer answer);

  const std::size_t limit_;
  const std::size_t chunk_;
  const std::function<void()> on_room_;
  const std::function<void()> on_end_;

  std::mutex mutex_;
  State state_ = State::open;
  std::string error_;
  std::string data_;
  std::size_t offset_ = 0;  // bytes of data_ already handed out
  bool paused_ = false;
  bool end_told_ = false;
  std::optional<Responder> waiting_;
};

}  // namespace shell::http
