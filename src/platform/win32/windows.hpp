// <windows.h> without the macros that clash with the launcher's own names.
#pragma once

#include <windows.h>

// platform/process.hpp has the same flag as a typed constant.
#undef CREATE_NO_WINDOW
