#include "tests/support/xlib_output.h"

// Xlibint.h defines min and max as macros, so it stays confined to this file.
#include <X11/Xlibint.h>

long pending_output_bytes(Display* display) { return display->bufptr - display->buffer; }
