#include "main/modes.h"

namespace sorvan::app {

std::string run_window_mode() { return "the desktop window is not built yet"; }

}  // namespace sorvan::app
