#include "main/modes.h"

namespace sorvan::app {

ModeResult run_push_test(const ArgumentList&) {
  return std::unexpected(ModeFailure{"push-test failed", "this mode is not built yet"});
}

}  // namespace sorvan::app
