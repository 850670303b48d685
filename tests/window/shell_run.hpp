// The window tests drive and look at the X server through small programs (xdotool, xprop,
// import) run by the shell.
#pragma once

#include <cstdio>
#include <string>

namespace zorla::test {

// What `command` printed on its standard output; its errors are dropped.
inline std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

}  // namespace zorla::test
