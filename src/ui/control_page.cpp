#include "ui/control_page.h"

#include <fmt/core.h>

#include <cstddef>

namespace sorvan::ui {

extern const unsigned char kControlPage[];
extern const std::size_t kControlPage_size;

namespace {

// The placeholder sits inside a single-quoted script string.
std::string script_string_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&' || byte < 0x20) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string_view control_page_template() {
  return {reinterpret_cast<const char*>(kControlPage), kControlPage_size};
}

std::string control_page_html(std::string_view service_origin) {
  std::string page(control_page_template());
  const std::string value = script_string_body(service_origin);
  for (size_t at = page.find(kServiceOriginPlaceholder); at != std::string::npos;
       at = page.find(kServiceOriginPlaceholder, at + value.size())) {
    page.replace(at, kServiceOriginPlaceholder.size(), value);
  }
  return page;
}

}  // namespace sorvan::ui
