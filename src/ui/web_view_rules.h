#pragma once

// What the Windows web view host decides without the web view: which navigations may happen,
// which documents may talk to the host, and how texts cross between the page and the host.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ui/ui_event.h"

namespace sorvan::ui {

// The control page is handed over as a string, so its document has no address of its own: the
// web view names it "about:blank" or by a data: URL of its text.
bool is_control_page_uri(std::string_view uri);

enum class NavigationDecision { allow, refuse };

// Only the embedded control page is ever shown: the one load the host asked for passes, every
// other navigation (links, scripts, reloads, frames, new windows) is refused, so no other
// document ever reaches the bridge.
class ControlPageNavigation {
 public:
  // The host is about to hand the page over; the next top-level navigation is its load.
  void expect_control_page() { expecting_ = true; }

  NavigationDecision top_level(std::string_view uri);
  NavigationDecision frame(std::string_view) const { return NavigationDecision::refuse; }
  NavigationDecision new_window(std::string_view) const { return NavigationDecision::refuse; }

  // Whether a message from the document at `source` comes from the control page.
  bool accepts_message_from(std::string_view source) const;

 private:
  bool expecting_ = false;
  bool shown_ = false;
};

// A string the page posted, as the web view hands it over (UTF-16, read up to its end or its
// first NUL), as the controller's event. Unpaired surrogates become U+FFFD.
PageMessage page_message_from_web_view(std::u16string_view text);

// Script text for the web view: UTF-16 with invalid UTF-8 replaced. A script holding a NUL
// cannot be handed over whole, so it is refused rather than cut.
std::expected<std::u16string, std::string> script_for_web_view(std::string_view script);

}  // namespace sorvan::ui
