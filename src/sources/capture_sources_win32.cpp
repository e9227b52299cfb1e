#include "sources/capture_sources.h"

namespace sorvan::sources {

// Windows offers every monitor and window to capture, so both lists are always there.
CaptureSources list_capture_sources() {
  CaptureSources s;
  s.monitors = list_monitors();
  s.windows = list_windows();
  return s;
}

}  // namespace sorvan::sources
