#pragma once

#include <string>
#include <string_view>

namespace sorvan::ui {

// The control page as it was embedded at build time, with its origin placeholder.
std::string_view control_page_template();

// The page the web view shows: the viewer link is built on the same origin as the host's.
std::string control_page_html(std::string_view service_origin);

inline constexpr std::string_view kServiceOriginPlaceholder = "@SORVAN_SERVICE_ORIGIN@";

}  // namespace sorvan::ui
