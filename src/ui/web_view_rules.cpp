/*
 * Decides which addresses count as the control page, lets one expected load of it through, and
 * converts texts crossing between page and host. ControlPageNavigation depends on call order:
 * expect_control_page, then top_level, and only after an allowed load are messages accepted.
 * Messages are also checked against their source address.
 */
#include "ui/web_view_rules.h"

#include "base/text.h"

namespace sorvan::ui {
namespace {

// `prefix` must already be lower case, since only `text` is folded.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_control_page_uri(std::string_view uri) {
  if (uri == "about:blank") return true;
  // "data:text/html," or "data:text/html;charset=...;base64,...", nothing else.
  constexpr std::string_view kHtmlData = "data:text/html";
  if (!starts_with_ignoring_case(uri, kHtmlData)) return false;
  const std::string_view rest = uri.substr(kHtmlData.size());
  // The next character must end the media type: "data:text/html5,x" leaves "5,x" and fails.
  return !rest.empty() && (rest.front() == ',' || rest.front() == ';');
}

NavigationDecision ControlPageNavigation::top_level(std::string_view uri) {
  // Nothing clears shown_, so a second load is refused even after another expect_control_page
  // call.
  if (expecting_ && !shown_ && is_control_page_uri(uri)) {
    expecting_ = false;
    shown_ = true;
    return NavigationDecision::allow;
  }
  return NavigationDecision::refuse;
}

bool ControlPageNavigation::accepts_message_from(std::string_view source) const {
  return shown_ && is_control_page_uri(source);
}

PageMessage page_message_from_web_view(std::u16string_view text) {
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string_view::npos) text = text.substr(0, nul);
  return PageMessage{base::utf16_to_utf8(text)};
}

std::expected<std::u16string, std::string> script_for_web_view(std::string_view script) {
  if (script.find('\0') != std::string_view::npos) {
    return std::unexpected("the script holds a NUL character");
  }
  return base::utf8_to_utf16(script);
}

}  // namespace sorvan::ui
