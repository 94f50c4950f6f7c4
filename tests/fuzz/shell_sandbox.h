#pragma once

// The interpreter in a sandbox: drives C: and A: in the scratch folder, a folder beside them
// that a link in C: leads to (nothing may change there), no host search path, and every
// stream on /dev/null.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "shell/session.h"

namespace fenru::fuzz {

inline constexpr std::string_view kSentinelText = "kept\r\n";

struct ShellSandbox {
  fs::path c, a, outside;
  shell::Session session;

  ShellSandbox() {
    c = freshFolder("C");
    a = freshFolder("A");
    outside = freshFolder("OUTSIDE");
    fs::create_directories(c / "SUB" / "DEEP");
    writeFile(c / "A.TXT", "one\r\ntwo\r\n");
    writeFile(c / "SUB" / "B.AVC", "x");
    writeFile(c / "SUB" / "DEEP" / "C.TXT", "");
    writeFile(c / "RO.TXT", "read only");
    fs::permissions(c / "RO.TXT", fs::perms::owner_read | fs::perms::group_read);
    writeFile(outside / "SENTINEL.TXT", kSentinelText);
    fs::create_directory_symlink(outside, c / "OUT");
    session.drives.map('C', c);
    session.drives.map('A', a);
    session.cwd = dos::CurrentFolders(dos::Location{'C', {}});
    session.hostPath.clear();  // no host program can be found
    session.selfExe = scratch() / "no-such-interpreter";
    static const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    session.io = {devNull, devNull, devNull};
  }

  // Nothing outside the drives changed, and every name on them is one DOS can hold.
  void check(std::string_view input) const {
    FUZZ_CHECK(readFile(outside / "SENTINEL.TXT") == kSentinelText, shown(input));
    std::error_code ec;
    FUZZ_CHECK(std::distance(fs::directory_iterator(outside, ec), fs::directory_iterator()) == 1,
               "a file appeared outside the drives: " + shown(input));
    FUZZ_CHECK(fs::is_directory(c) && fs::is_directory(a), "a drive's folder went: " + shown(input));
    for (const fs::path& root : {c, a}) {
      for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
           it.increment(ec)) {
        const std::string name = it->path().filename().string();
        FUZZ_CHECK(std::none_of(name.begin(), name.end(),
                                [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }),
                   "host name " + shown(name) + " from " + shown(input));
      }
    }
  }

  // Removes every batch file on the drives: a batch made by one line and run by the next
  // could loop for ever (GOTO, or running itself), which DOS allows too.
  void removeBatchFiles() const {
    std::error_code ec;
    for (const fs::path& root : {c, a}) {
      for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
           it.increment(ec)) {
        std::string name = it->path().filename().string();
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (name.size() >= 4 && name.ends_with(".BAT") && !it->is_directory(ec))
          fs::remove(it->path(), ec);
      }
    }
  }
};

}  // namespace fenru::fuzz
