#pragma once

// A scripted UDP peer on 127.0.0.1 for the session's socket tests.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvan::session::testing {

using Bytes = std::vector<uint8_t>;

class ScriptedUdpPeer {
 public:
  // `reply` gets each received datagram and returns the datagrams to send back, in order.
  explicit ScriptedUdpPeer(std::function<std::vector<Bytes>(const Bytes&)> reply);
  ~ScriptedUdpPeer();
  ScriptedUdpPeer(const ScriptedUdpPeer&) = delete;
  ScriptedUdpPeer& operator=(const ScriptedUdpPeer&) = delete;

  uint16_t port() const { return port_; }
  std::vector<Bytes> received() const;

 private:
  void serve();
  int fd_ = -1;
  uint16_t port_ = 0;
  std::function<std::vector<Bytes>(const Bytes&)> reply_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Bytes> received_;
  std::thread thread_;
};

}  // namespace sorvan::session::testing
