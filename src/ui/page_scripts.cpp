#include "ui/page_scripts.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace sorvan::ui {
namespace {

// nlohmann::json keeps object keys in a std::map: the key-sorted map the init payload asks for.
using SortedJson = nlohmann::json;

std::string_view callback_name(PageCallback callback) {
  switch (callback) {
    case PageCallback::init:
      return "window.__onInit";
    case PageCallback::sources:
      return "window.__onSources";
    case PageCallback::telemetry:
      return "window.__onTelemetry";
  }
  return "window.__onTelemetry";
}

}  // namespace

std::string compose_page_script(PageCallback callback, std::string_view payload_json) {
  const std::string_view name = callback_name(callback);
  std::string script;
  script.reserve(name.size() * 2 + payload_json.size() + 8);
  script.append(name).append(" && ").append(name).append("(");
  script.append(payload_json).append(");");
  return script;
}

std::string init_payload_json(std::string_view encoder_name,
                              const sources::CaptureSources& sources) {
  // Converting the record's own JSON form keeps its values and types and sorts every key.
  SortedJson payload = SortedJson(sources::to_json(sources));
  payload["encoder_name"] = std::string(encoder_name);
  return payload.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

std::string sources_payload_json(const sources::CaptureSources& sources) {
  return base::to_compact_json(sources::to_json(sources));
}

}  // namespace sorvan::ui
