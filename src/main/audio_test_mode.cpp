#include "main/modes.h"

namespace sorvan::app {

ModeResult run_audio_test(const ArgumentList&) {
  return std::unexpected(ModeFailure{"test-audio failed", "this mode is not built yet"});
}

}  // namespace sorvan::app
