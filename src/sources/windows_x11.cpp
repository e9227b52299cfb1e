#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "sources/capture_sources.h"
#include "sources/platform_sources_linux.h"
#include "sources/window_rules.h"
#include "sources/x_display_x11.h"

namespace sorvan::sources {
namespace {

enum AtomIndex {
  kNetClientList,
  kNetSupportingWmCheck,
  kNetWmName,
  kNetWmPid,
  kNetWmState,
  kNetWmStateHidden,
  kNetWmWindowType,
  kWmState,
  kAtomCount,
};

constexpr std::array<const char*, kAtomCount> kAtomNames{
    "_NET_CLIENT_LIST", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_NAME",        "_NET_WM_PID",
    "_NET_WM_STATE",    "_NET_WM_STATE_HIDDEN",     "_NET_WM_WINDOW_TYPE", "WM_STATE",
};

constexpr unsigned long kIconicState = 3;

using Atoms = std::array<Atom, kAtomCount>;

Atoms intern_atoms(Display* display) {
  Atoms atoms{};
  std::array<char*, kAtomCount> names{};
  for (size_t i = 0; i < kAtomCount; ++i) names[i] = const_cast<char*>(kAtomNames[i]);
  XInternAtoms(display, names.data(), kAtomCount, False, atoms.data());
  return atoms;
}

std::vector<Window> windows_of(const std::optional<XProperty>& property) {
  std::vector<Window> out;
  if (!property || property->type != XA_WINDOW || property->format != 32) return out;
  for (const unsigned long id : property->items) out.push_back(static_cast<Window>(id));
  return out;
}

// A window manager that follows EWMH names a live check window that names itself.
bool window_manager_present(Display* display, Window root, const Atoms& atoms) {
  const auto on_root = windows_of(read_property(display, root, atoms[kNetSupportingWmCheck]));
  if (on_root.empty()) return false;
  const auto on_check =
      windows_of(read_property(display, on_root.front(), atoms[kNetSupportingWmCheck]));
  return !on_check.empty() && on_check.front() == on_root.front();
}

// Topmost first, as a desktop's own window list runs.
std::vector<Window> root_children(Display* display, Window root) {
  Window root_return = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return {};
  std::vector<Window> out(children, children + count);
  if (children) XFree(children);
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<Window> top_level_windows(Display* display, Window root, const Atoms& atoms) {
  if (window_manager_present(display, root, atoms)) {
    const auto client_list = read_property(display, root, atoms[kNetClientList]);
    if (client_list) return windows_of(client_list);
  }
  return root_children(display, root);
}

bool has_atom(const std::optional<XProperty>& property, Atom wanted) {
  if (!property || property->format != 32) return false;
  return std::find(property->items.begin(), property->items.end(), wanted) != property->items.end();
}

// ISO 2022 compound text, as older toolkits write WM_NAME; Xlib knows its character sets.
std::string from_compound_text(Display* display, const XProperty& property,
                               std::string_view bytes) {
  XTextProperty text{};
  text.value = const_cast<unsigned char*>(property.bytes.data());
  text.encoding = property.type;
  text.format = 8;
  text.nitems = property.bytes.size();
  char** list = nullptr;
  int count = 0;
  const int status = Xutf8TextPropertyToTextList(display, &text, &list, &count);
  std::string out;
  if (status >= Success && list != nullptr && count > 0) out = decode_title("UTF8_STRING", list[0]);
  if (list) XFreeStringList(list);
  return status >= Success && count > 0 ? out : decode_title("", bytes);
}

std::string title_of(Display* display, Window window, const Atoms& atoms) {
  for (const Atom name : {atoms[kNetWmName], static_cast<Atom>(XA_WM_NAME)}) {
    const auto property = read_property(display, window, name);
    if (!property || property->format != 8 || property->bytes.empty()) continue;
    const std::string_view bytes(reinterpret_cast<const char*>(property->bytes.data()),
                                 property->bytes.size());
    const std::string type = atom_name(display, property->type);
    const std::string title = type == "COMPOUND_TEXT"
                                  ? from_compound_text(display, *property, bytes)
                                  : decode_title(type, bytes);
    if (!title.empty()) return title;
  }
  return {};
}

bool excluded_type(Display* display, Window window, const Atoms& atoms) {
  const auto types = read_property(display, window, atoms[kNetWmWindowType]);
  if (!types || types->format != 32) return false;
  std::vector<std::string> names;
  for (const unsigned long atom : types->items) {
    names.push_back(atom_name(display, static_cast<Atom>(atom)));
  }
  return is_excluded_window_type(names);
}

uint32_t pid_of(Display* display, Window window, const Atoms& atoms) {
  const auto pid = read_property(display, window, atoms[kNetWmPid]);
  if (!pid || pid->format != 32 || pid->items.empty()) return 0;
  return static_cast<uint32_t>(pid->items.front());
}

std::optional<WindowFacts> facts_of(Display* display, Window window, const Atoms& atoms) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  WindowFacts facts;
  facts.viewable = attributes.map_state == IsViewable;
  facts.width = attributes.width;
  facts.height = attributes.height;
  facts.hidden =
      has_atom(read_property(display, window, atoms[kNetWmState]), atoms[kNetWmStateHidden]);
  const auto wm_state = read_property(display, window, atoms[kWmState]);
  facts.iconic = wm_state && wm_state->format == 32 && !wm_state->items.empty() &&
                 wm_state->items.front() == kIconicState;
  facts.excluded_type = excluded_type(display, window, atoms);
  facts.title = title_of(display, window, atoms);
  return facts;
}

}  // namespace

std::vector<WindowEntry> list_windows_x11() {
  const DisplayPtr owned = open_display();
  if (!owned) return {};
  Display* display = owned.get();
  const Window root = DefaultRootWindow(display);
  const Atoms atoms = intern_atoms(display);

  std::vector<WindowEntry> entries;
  for (const Window window : top_level_windows(display, root, atoms)) {
    // A window may close while we look at it; every query then fails and it is skipped.
    const auto facts = facts_of(display, window, atoms);
    if (!facts) continue;
    auto title = listed_title(*facts);
    if (!title) continue;
    WindowEntry entry;
    entry.handle = static_cast<int64_t>(window);
    entry.pid = pid_of(display, window, atoms);
    entry.title = std::move(*title);
    entry.process_name = process_name_for_pid(entry.pid);
    entry.width = facts->width;
    entry.height = facts->height;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace sorvan::sources
