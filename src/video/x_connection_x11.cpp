#include "video/x_connection_x11.h"

namespace sorvan::video {

XConnection::XConnection(sources::DisplayPtr display) : display_(std::move(display)) {
  // Returning from the exit handler keeps the process running; the connection stays dead.
  if (display_) XSetIOErrorExitHandler(display_.get(), on_lost, this);
}

void XConnection::on_lost(Display*, void* self) {
  static_cast<XConnection*>(self)->lost_ = true;
}

}  // namespace sorvan::video
