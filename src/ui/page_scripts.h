#pragma once

#include <string>
#include <string_view>

#include "sources/capture_sources.h"

namespace sorvan::ui {

// The three page callbacks the host calls, each guarded so that a page that has not defined
// it yet ignores the call.
enum class PageCallback { init, sources, telemetry };

// "window.__onX && window.__onX(" + payload + ");". The payload is compact JSON already;
// the JSON writer escaped its texts, so nothing more is escaped here.
std::string compose_page_script(PageCallback callback, std::string_view payload_json);

// {"encoder_name":...,"monitors":[...],"windows":[...]} with the keys of every object in
// ascending byte order, compact.
std::string init_payload_json(std::string_view encoder_name,
                              const sources::CaptureSources& sources);

// The record in its own member order, compact.
std::string sources_payload_json(const sources::CaptureSources& sources);

}  // namespace sorvan::ui
