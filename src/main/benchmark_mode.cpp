#include "main/modes.h"

namespace sorvan::app {

ModeResult run_encoder_benchmark(const ArgumentList&) {
  return std::unexpected(ModeFailure{"benchmark-encode failed", "this mode is not built yet"});
}

}  // namespace sorvan::app
