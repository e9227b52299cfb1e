#include <windows.h>

#include <string>
#include <vector>

#include "base/wide_text_win32.h"
#include "sources/capture_sources.h"
#include "sources/window_rules.h"

namespace sorvan::sources {
namespace {

// The six tests in their order; cloaked windows, owned pop-ups and the program's own windows
// are listed like any other.
BOOL CALLBACK add_window(HWND window, LPARAM data) {
  auto& list = *reinterpret_cast<std::vector<WindowEntry>*>(data);
  if (!IsWindowVisible(window)) return TRUE;
  if (IsIconic(window)) return TRUE;
  if ((GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) return TRUE;
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return TRUE;
  RECT r{};
  if (!GetWindowRect(window, &r)) return TRUE;
  std::vector<wchar_t> units(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, units.data(), length + 1);
  if (copied <= 0) return TRUE;
  WindowFacts facts;
  facts.viewable = true;
  facts.title = base::wide_to_utf8(std::wstring_view(units.data(), static_cast<size_t>(copied)));
  facts.width = r.right - r.left;
  facts.height = r.bottom - r.top;
  const auto title = listed_title(facts);
  if (!title) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  list.push_back(WindowEntry{.handle = reinterpret_cast<intptr_t>(window),
                             .pid = pid,
                             .title = *title,
                             .process_name = process_name_for_pid(pid),
                             .width = facts.width,
                             .height = facts.height});
  return TRUE;
}

}  // namespace

std::vector<WindowEntry> list_windows() {
  std::vector<WindowEntry> list;
  EnumWindows(&add_window, reinterpret_cast<LPARAM>(&list));
  return list;
}

}  // namespace sorvan::sources
