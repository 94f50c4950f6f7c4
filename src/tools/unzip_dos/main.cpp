// UNZIP for the boot disk: the real unzip, told to replace files without asking. A question
// would stop COPYF.BAT when it runs a second time over files already in the RAM drive.
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  std::vector<char*> args{const_cast<char*>("unzip"), const_cast<char*>("-o")};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(FENRU_UNZIP_PROGRAM, args.data());
  std::perror(FENRU_UNZIP_PROGRAM);
  return 127;
}
