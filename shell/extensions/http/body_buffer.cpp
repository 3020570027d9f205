/*
 * Passes a response body from a producer thread to the page. The producer calls push and, at the
 * end, finish or fail. The page calls read, which is answered at once or parks its Responder in
 * waiting_ until the next push, finish or fail answers it. Every method makes its decision under
 * mutex_ through answer_locked, then sends the reply and runs on_room_ and on_end_ after the lock
 * is released. When buffered bytes reach limit_, push refuses and sets paused_; a later read that
 * drains the buffer below limit_ reports room.
 */
#include "shell/extensions/http/body_buffer.hpp"

#include <utility>

#include "shell/extensions/http/base64.hpp"

namespace shell::http {

BodyBuffer::BodyBuffer(std::size_t limit, std::size_t chunk, std::function<void()> on_room,
                       std::function<void()> on_end)
    : limit_(limit), chunk_(chunk), on_room_(std::move(on_room)), on_end_(std::move(on_end)) {}

// Buffered bytes are answered before the end or the failure, so a failed transfer still hands out
// what it received. Through end_told_, ended becomes true only on the first end or failure answer.
std::optional<BodyBuffer::Answer> BodyBuffer::answer_locked(bool& ended, bool& room) {
  const std::size_t buffered = data_.size() - offset_;
  if (buffered > 0) {
    const std::size_t n = std::min(buffered, chunk_);
    std::string chunk;
    // When one chunk takes the whole buffer and nothing has been consumed yet, swapping avoids a
    // copy and leaves data_ empty.
    if (offset_ == 0 && n == data_.size()) {
      chunk.swap(data_);
    } else {
      chunk = data_.substr(offset_, n);
      offset_ += n;
      // Compact once the consumed front outweighs what is left.
      if (offset_ == data_.size()) {
        data_.clear();
        offset_ = 0;
      } else if (offset_ >= data_.size() / 2) {
        data_.erase(0, offset_);
        offset_ = 0;
      }
    }
    // Room is reported only after a push was refused, so on_room_ runs once per pause.
    if (paused_ && data_.size() - offset_ < limit_) {
      paused_ = false;
      room = true;
    }
    return Answer{Answer::Kind::chunk, std::move(chunk)};
  }
  if (state_ == State::finished) {
    ended = !std::exchange(end_told_, true);
    return Answer{Answer::Kind::end, {}};
  }
  if (state_ == State::failed) {
    ended = !std::exchange(end_told_, true);
    return Answer{Answer::Kind::failure, error_};
  }
  return std::nullopt;
}

Reply BodyBuffer::to_reply(Answer answer) {
  switch (answer.kind) {
    case Answer::Kind::chunk:
      return Json{{"data", base64_encode(answer.text)}, {"done", false}};
    case Answer::Kind::end:
      return Json{{"data", ""}, {"done", true}};
    case Answer::Kind::failure:
      break;
  }
  // A failure answer becomes a rejected reply that carries the error text.
  return std::unexpected(std::move(answer.text));
}

bool BodyBuffer::push(std::string_view bytes) {
  std::optional<Responder> reader;
  std::optional<Answer> answer;
  bool ended = false, room = false;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::open) return true;  // cancelled: nobody wants it
    // The limit is checked before appending, so one push can carry data_ past limit_; only the
    // next push is refused.
    if (data_.size() - offset_ >= limit_) {
      paused_ = true;
      return false;
    }
    data_.append(bytes);
    if (waiting_) {
      reader = std::exchange(waiting_, std::nullopt);
      answer = answer_locked(ended, room);
    }
  }
  if (reader && answer) reader->answer(to_reply(std::move(*answer)));
  return true;
}

void BodyBuffer::finish() {
  std::optional<Responder> reader;
  std::optional<Answer> answer;
  bool ended = false, room = false;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::open) return;
    state_ = State::finished;
    if (waiting_) {
      reader = std::exchange(waiting_, std::nullopt);
      answer = answer_locked(ended, room);
    }
  }
  if (reader && answer) reader->answer(to_reply(std::move(*answer)));
  if (ended && on_end_) on_end_();
}

void BodyBuffer::fail(std::string error) {
  std::optional<Responder> reader;
  std::optional<Answer> answer;
  bool ended = false, room = false;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::open) return;
    state_ = State::failed;
    error_ = std::move(error);
    // Whatever arrived before the failure is still handed out first.
    if (waiting_) {
      reader = std::exchange(waiting_, std::nullopt);
      answer = answer_locked(ended, room);
    }
  }
  if (reader && answer) reader->answer(to_reply(std::move(*answer)));
  if (ended && on_end_) on_end_();
}

void BodyBuffer::read(Responder responder) {
  std::optional<Answer> answer;
  bool ended = false, room = false, busy = false;
  {
    std::lock_guard lock(mutex_);
    if (waiting_) {
      busy = true;
    } else {
      answer = answer_locked(ended, room);
      if (!answer) waiting_ = std::move(responder);
    }
  }
  // The refused responder is not stored, and the read already waiting keeps its place.
  if (busy) responder.reject("the response body is already being read");
  if (answer) responder.answer(to_reply(std::move(*answer)));
  if (room && on_room_) on_room_();
  if (ended && on_end_) on_end_();
}

void BodyBuffer::cancel(const std::string& reason) {
  std::optional<Responder> reader;
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    // A body that already finished with nothing left to hand out keeps its state, so later reads
    // still get the end. In any other case buffered bytes are discarded and later reads get
    // `reason`.
    if (state_ == State::open || data_.size() > offset_) {
      state_ = State::failed;
      error_ = reason;
      data_.clear();
      offset_ = 0;
    }
    reader = std::exchange(waiting_, std::nullopt);
    // Because of end_told_, on_end_ runs here only if neither an end nor a failure was told
    // before.
    ended = !std::exchange(end_told_, true);
  }
  if (reader) reader->reject(reason);
  if (ended && on_end_) on_end_();
}

}  // namespace shell::http
