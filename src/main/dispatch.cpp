/*
 * Chooses what the program does from its arguments and turns the outcome into an exit status. Help
 * and version come before the modes, and of several mode flags the first one tested wins. A mode's
 * result passes through finish_mode, which gives 0 for success and 1 for failure; arguments that
 * name no mode give 2.
 */
#include <fmt/core.h>

#include <cstdio>

#include "main/modes.h"
#include "main/network_options.h"
#include "main/usage.h"
#include "main/version.h"

namespace sorvan::app {
namespace {

void print_error_line(std::string_view what, std::string_view detail) {
  fmt::print(stderr, "[ERROR] {}: {}\n", what, detail);
  std::fflush(stderr);
}

int finish_mode(const ModeResult& result) {
  // Flushed before the error line is written, so that output already produced appears ahead of it
  // when both streams share a destination.
  std::fflush(stdout);
  if (result) return 0;
  print_error_line(result.error().what, result.error().detail);
  return 1;
}

}  // namespace

int run_program(const ArgumentList& args) {
  if (args.empty()) {
    const std::string error = run_window_mode();
    print_error_line("UI failed", error);
    return 0;
  }
  // Flags are found at any position, so "--test-audio --help" prints the usage and runs no test.
  if (has_flag(args, "-h") || has_flag(args, "--help")) {
    print_usage();
    return 0;
  }
  if (has_flag(args, "--version")) {
    fmt::print("{}\n", version_line());
    std::fflush(stdout);
    return 0;
  }
  if (has_flag(args, "--list-sources")) return finish_mode(run_list_sources());
  if (has_flag(args, "--benchmark-encode")) return finish_mode(run_encoder_benchmark(args));
  if (has_flag(args, "--test-audio")) return finish_mode(run_audio_test(args));
  if (has_flag(args, "--push-test")) return finish_mode(run_push_test(args));

  // Secret values are replaced before the arguments are echoed, since this line may end up in a
  // log.
  print_error_line("Unknown arguments", format_argument_list(without_secrets(args)));
  print_usage();
  return 2;
}

}  // namespace sorvan::app
