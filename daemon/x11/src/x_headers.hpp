// Every X11 header this folder uses, included once. Xlib defines `Status` as a macro, which would
// rename bw::Status in everything after it; the macro is dropped here once the X headers are in.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#undef Status
using XStatus = int;
