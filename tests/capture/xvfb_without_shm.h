#pragma once

#include <expected>
#include <string>

#include "support/subprocess.h"

namespace sorvan::capture_testing {

// An Xvfb that offers no MIT-SHM, as a display reached over the network would not.
struct PlainXvfb {
  sorvan::testing::Subprocess process;
  std::string display;
};
std::expected<PlainXvfb, std::string> start_xvfb_without_shm(int width, int height);

}  // namespace sorvan::capture_testing
