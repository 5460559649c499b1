#include "platform/x11/x11_server_grab.h"

namespace chatglot::platform::x11 {

void ServerGrab::take() {
  if (held_) return;
  if (display_ != nullptr) XGrabServer(display_);
  held_ = true;
}

void ServerGrab::letGo() {
  if (!held_) return;
  if (display_ != nullptr) {
    XUngrabServer(display_);
    XFlush(display_);
  }
  held_ = false;
}

}  // namespace chatglot::platform::x11
