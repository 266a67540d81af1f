// A process-wide X error handler that lets a failed image read return nothing.
#pragma once

// Installs the handler (idempotent): a failed GetImage request simply makes
// XGetImage return null, and a failed CopyPlane (the read's probe) is
// ignored; every other error goes to Xlib's default handler,
// which reports it and ends the process as before.
void install_x_error_handler();
