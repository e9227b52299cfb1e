#pragma once

// A private coturn STUN server on 127.0.0.1 with its own configuration in a temporary folder.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "support/subprocess.h"

namespace sorvan::session::testing {

class Coturn {
 public:
  static std::expected<Coturn, std::string> start();
  uint16_t port() const { return port_; }
  ~Coturn();
  Coturn(Coturn&& o) noexcept
      : process_(std::move(o.process_)), dir_(std::exchange(o.dir_, {})), port_(o.port_) {}

 private:
  Coturn(sorvan::testing::Subprocess process, std::string dir, uint16_t port)
      : process_(std::move(process)), dir_(std::move(dir)), port_(port) {}
  sorvan::testing::Subprocess process_;
  std::string dir_;
  uint16_t port_;
};

}  // namespace sorvan::session::testing
