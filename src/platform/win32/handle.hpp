// Ownership of kernel handles in the Windows backend.
#pragma once

#include "platform/win32/windows.hpp"

#include <memory>

namespace zorla::platform::win32 {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace zorla::platform::win32
