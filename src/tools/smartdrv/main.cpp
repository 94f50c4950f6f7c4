// SMARTDRV: the disk cache loaded at boot. There is nothing to cache on the host, so it
// only reports itself loaded.
#include <cstdio>

int main() {
  std::printf("SMARTDRV: disk cache loaded\r\n");
  return 0;
}
