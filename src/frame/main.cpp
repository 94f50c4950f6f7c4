// fenru: takes no arguments; runs the program in the current folder.
#include <cstdio>

int main() {
  std::fputs("fenru: the terminal is not wired yet\n", stderr);
  return 2;
}
