// Makes top-level windows of known titles, sizes and styles for the source listing's test,
// writes its process id to the file named by its argument once they exist, and runs their
// messages for at most a minute.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Made {
  const wchar_t* title;
  int width;
  int height;
  DWORD ex_style;
  int show;
};

// Listed: plain, padded (trimmed), exactly 200 x 200, a title beyond the BMP.
// Not listed: a tool window, minimised, hidden, blank title, no title, 199 wide, 199 high.
constexpr Made kWindows[] = {
    {L"Plain Window", 400, 300, 0, SW_SHOWNOACTIVATE},
    {L"  Padded Title \t", 300, 260, 0, SW_SHOWNOACTIVATE},
    {L"Square 200", 200, 200, 0, SW_SHOWNOACTIVATE},
    {L"Smile \U0001F600 Title", 320, 240, 0, SW_SHOWNOACTIVATE},
    {L"Tool Window", 300, 300, WS_EX_TOOLWINDOW, SW_SHOWNOACTIVATE},
    {L"Minimised Window", 300, 300, 0, SW_SHOWMINNOACTIVE},
    {L"Hidden Window", 300, 300, 0, SW_HIDE},
    {L"   ", 300, 300, 0, SW_SHOWNOACTIVATE},
    {L"", 300, 300, 0, SW_SHOWNOACTIVATE},
    {L"Narrow 199", 199, 400, 0, SW_SHOWNOACTIVATE},
    {L"Low 199", 400, 199, 0, SW_SHOWNOACTIVATE},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = L"SorvanTestWindow";
  if (!RegisterClassW(&wc)) return 3;
  int x = 0;
  for (const Made& m : kWindows) {
    // WS_POPUP | WS_CAPTION keeps the outer size exactly as asked.
    const HWND w =
        CreateWindowExW(m.ex_style, wc.lpszClassName, m.title, WS_POPUP | WS_CAPTION | WS_SYSMENU,
                        x, 0, m.width, m.height, nullptr, nullptr, instance, nullptr);
    if (w == nullptr) return 4;
    ShowWindow(w, m.show);
    x += 20;
  }
  FILE* ready = _wfopen(argv[1], L"wb");
  if (ready == nullptr) return 5;
  std::fprintf(ready, "%lu\n", GetCurrentProcessId());
  std::fclose(ready);
  SetTimer(nullptr, 0, 60000, nullptr);
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) break;
    DispatchMessageW(&msg);
  }
  return 0;
}
