// The calling thread's last Win32 error in the system's words.
#pragma once

#include "platform/process.hpp"
#include "platform/win32/windows.hpp"

namespace zorla::platform::win32 {

inline SystemError last_error() {
  return system_error(static_cast<int>(GetLastError()));
}

}  // namespace zorla::platform::win32
