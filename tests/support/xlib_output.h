// What Xlib holds back in its output buffer, for tests that must tell an
// XFlush (which adds no request) from no call at all.
#pragma once

#include <X11/Xlib.h>

// Bytes of requests queued in the connection's output buffer, not yet written.
long pending_output_bytes(Display* display);
