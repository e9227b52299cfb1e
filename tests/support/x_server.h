#pragma once

#include <expected>
#include <string>

#include "support/subprocess.h"

namespace sorvan::testing {

// A private X server for one test: started on a free display number, stopped with the value.
class XServer {
 public:
  // Xvfb with one screen of the given size and depth 24.
  static std::expected<XServer, std::string> start_xvfb(int width = 1920, int height = 1080);

  const std::string& display() const { return display_; }  // ":N"

 private:
  XServer(Subprocess process, std::string display)
      : process_(std::move(process)), display_(std::move(display)) {}
  Subprocess process_;
  std::string display_;
};

}  // namespace sorvan::testing
