/*
 * Program entry: hands control to launcher_main, which never returns.
 */
#include "main/launcher.hpp"

int main() {
  zorla::launcher_main();
}
