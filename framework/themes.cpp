// Placeholder; the catalogue is being written.
#include "framework/themes.h"
