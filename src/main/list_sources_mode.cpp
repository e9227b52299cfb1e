/*
 * Lists the capture sources and prints them to standard output as formatted JSON with a final
 * newline; it reports no failure.
 */
#include <cstdio>

#include "base/json.h"
#include "main/modes.h"
#include "sources/capture_sources.h"

namespace sorvan::app {

ModeResult run_list_sources() {
  const sources::CaptureSources all = sources::list_capture_sources();
  const std::string text = base::to_pretty_json(sources::to_json(all));
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return {};
}

}  // namespace sorvan::app
