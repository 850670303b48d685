// The launcher exactly as it starts, with one observer: it prints the moment its page finished
// loading, on the monotonic clock.
#include <time.h>

#include <cstdio>

#include "main/launcher.hpp"

int main() {
  zorla::detail::launcher_main_with({[](const std::string&) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("LOADED %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
  }});
}
