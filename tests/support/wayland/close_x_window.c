// Asks each top-level X window whose title contains ARGV[1] to close (WM_DELETE_WINDOW), as a
// window manager's close button does; an empty ARGV[1] matches every window, titled or not. For the test that removes a compositor's output by closing
// the window its X11 back-end draws the output into.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: close_x_window TITLE-PART\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "close_x_window: cannot open the display\n");
    return 1;
  }
  Window root_return, parent;
  Window* children = NULL;
  unsigned int count = 0;
  int closed = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (unsigned int i = 0; i < count; ++i) {
      if (argv[1][0] != '\0') {
        char* name = NULL;
        if (!XFetchName(display, children[i], &name) || !name) continue;
        const int match = strstr(name, argv[1]) != NULL;
        XFree(name);
        if (!match) continue;
      }
      XEvent event;
      memset(&event, 0, sizeof event);
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = (long)delete_window;
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, children[i], False, NoEventMask, &event);
      ++closed;
    }
    if (children) XFree(children);
  }
  XSync(display, False);
  XCloseDisplay(display);
  if (!closed) {
    fprintf(stderr, "close_x_window: no window titled with \"%s\"\n", argv[1]);
    return 1;
  }
  return 0;
}
