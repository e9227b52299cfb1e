#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

#include "base/program_arguments.h"
#include "base/thread_setup_win32.h"
#include "base/wide_text_win32.h"

namespace sorvan::base {
namespace {

// Per-monitor awareness version 2, before any window or monitor is looked at. A system that
// refuses it (older Windows, Wine) leaves the process as it was.
void declare_dpi_awareness() {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

// A GUI-subsystem program owns no console: the console modes print to the one of the shell
// that started them. Handles the parent redirected (files, pipes) are already in place and
// stay; only missing ones are opened on the attached console.
void attach_parent_console() {
  const auto missing = [](DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
  };
  const bool out_missing = missing(STD_OUTPUT_HANDLE);
  const bool err_missing = missing(STD_ERROR_HANDLE);
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  FILE* reopened = nullptr;
  if (out_missing) freopen_s(&reopened, "CONOUT$", "w", stdout);
  if (err_missing) freopen_s(&reopened, "CONOUT$", "w", stderr);
}

// JSON and usage lines end in "\n" exactly, never "\r\n".
void binary_standard_output() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace

// The process-wide set-up of the entry happens here, the first thing the entry asks of the
// system: awareness first, then the wide command line; the console only for the console modes
// (no arguments is the window mode, which never attaches one). argc and argv are the C
// runtime's bytes in the ANSI code page, so they are not used.
std::vector<std::string> program_arguments(int, char**) {
  declare_dpi_awareness();
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 1; i < count; ++i) args.push_back(wide_to_utf8(wide[i]));
    LocalFree(wide);
  }
  if (args.empty()) {
    // The window mode: its UI thread is single-threaded, entered by the window shell.
    leave_thread_setup_apartment();
  } else {
    attach_parent_console();
  }
  binary_standard_output();
  return args;
}

}  // namespace sorvan::base
