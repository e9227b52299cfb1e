#pragma once

#include <expected>
#include <string>

#include "main/options.h"

namespace sorvan::app {

// A failed mode becomes "[ERROR] " + what + ": " + detail on standard error.
struct ModeFailure {
  std::string what;
  std::string detail;
};
using ModeResult = std::expected<void, ModeFailure>;

ModeResult run_list_sources();
ModeResult run_encoder_benchmark(const ArgumentList& args);
ModeResult run_audio_test(const ArgumentList& args);
ModeResult run_push_test(const ArgumentList& args);

// Returns only when the window cannot be opened, with the reason.
std::string run_window_mode();

// The whole program after the argument list is collected; returns the exit status.
int run_program(const ArgumentList& args);

}  // namespace sorvan::app
