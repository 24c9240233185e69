// The X clients connected at one moment, to tell the windows of a client that came later (a
// program under test) from those of the clients that were there. Include it after every other
// header: Xlib's macros break them.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <set>

namespace bw::testing {

struct XClients {
  std::set<XID> bases;  // each client's resource-id base
  XID mask = 0;         // takes a resource id to its client's base

  // The clients connected to `display` now (X-Resource extension; link libXRes).
  static XClients now(Display* display) {
    XClients clients;
    int count = 0;
    XResClient* list = nullptr;
    // An Xlib status: non-zero on success.
    if (XResQueryClients(display, &count, &list) != 0 && list != nullptr) {
      for (int i = 0; i < count; ++i) {
        clients.bases.insert(list[i].resource_base);
        clients.mask = list[i].resource_mask;
      }
      XFree(list);
    }
    return clients;
  }

  // Whether `window` belongs to a client that was not connected then.
  bool came_later(XID window) const { return !bases.contains(window & ~mask); }
};

}  // namespace bw::testing
