// Stands in for Windows Explorer: hands its one argument, a folder or a web address, to the
// desktop's opener and returns at once, as Explorer does.
#include <spawn.h>

#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: explorer FOLDER-OR-ADDRESS\n", stderr);
    return 2;
  }
  // The opener runs in a session of its own and is not waited for: it outlives this program,
  // as the window Explorer opens outlives the call that asked for it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char opener[] = "xdg-open";
  char* args[] = {opener, argv[1], nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, opener, nullptr, &attr, args, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "explorer: xdg-open: %s\n", std::strerror(rc));
    return 1;
  }
  return 0;
}
