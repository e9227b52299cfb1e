// Writes the control page exactly as the window hands it to its web view, so that the page tests
// run the embedded bytes. With --origin it prints the service origin the page was given instead.
#include <cstdio>
#include <string>
#include <string_view>

#include "ui/control_page.h"
#include "whip/built_in_settings.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--origin") {
    std::fwrite(sorvan::whip::kServiceOrigin.data(), 1, sorvan::whip::kServiceOrigin.size(),
                stdout);
    return 0;
  }
  if (argc != 1) {
    std::fputs("usage: control_page_dump [--origin]\n", stderr);
    return 2;
  }
  const std::string page = sorvan::ui::control_page_html(sorvan::whip::kServiceOrigin);
  return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
}
