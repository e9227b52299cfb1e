#pragma once

// What the platform's two TURN streams share: the TCP socket and a queue of whole messages
// (turn_stream_posix.cpp), with TLS over that socket beside them (turn_stream_openssl.cpp).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "session/turn_stream.h"

namespace sorvan::session::turn_streams {

// More than this waiting to be written: the link cannot carry the stream; drop messages.
inline constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;

// A socket descriptor, closed when the value ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

enum class Readiness { readable, writable };
// False once `deadline` passed without the socket becoming ready (or on a failure).
bool wait_for(int fd, Readiness readiness, base::Instant deadline);

// Shared by both kinds of stream: a queue of whole messages with an offset into the first.
class QueuedStream : public TurnStream {
 public:
  void send(std::span<const uint8_t> message) override {
    if (failed_) return;
    if (queued_bytes_ + message.size() > kMaxQueuedBytes) return;
    queue_.emplace_back(message.begin(), message.end());
    queued_bytes_ += message.size();
    flush();
  }
  void flush() override {
    while (!failed_ && !queue_.empty()) {
      const std::vector<uint8_t>& front = queue_.front();
      const std::span<const uint8_t> rest(front.data() + offset_, front.size() - offset_);
      const long wrote = write_some(rest);
      if (wrote <= 0) return;
      offset_ += static_cast<size_t>(wrote);
      if (offset_ == front.size()) {
        queued_bytes_ -= front.size();
        queue_.pop_front();
        offset_ = 0;
      }
    }
  }
  bool failed() const override { return failed_; }
  const std::string& failure() const override { return failure_; }

 protected:
  // Bytes written, 0 when the socket takes nothing now, -1 after a failure (fail() called).
  virtual long write_some(std::span<const uint8_t> bytes) = 0;
  void fail(std::string why) {
    if (failed_) return;
    failed_ = true;
    failure_ = std::move(why);
  }

 private:
  std::deque<std::vector<uint8_t>> queue_;
  size_t offset_ = 0;
  size_t queued_bytes_ = 0;
  bool failed_ = false;
  std::string failure_;
};

// Shakes hands over the connected socket `fd` (taking it) by `deadline`, checking the server's
// certificate against the trust store and `host`.
std::expected<std::unique_ptr<TurnStream>, std::string> start_tls(int fd, const std::string& host,
                                                                  base::Instant deadline);

}  // namespace sorvan::session::turn_streams
