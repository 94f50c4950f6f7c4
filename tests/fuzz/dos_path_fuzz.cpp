// DOS path resolution and 8.3 wildcards on arbitrary text. A resolved path never leaves its
// drive's folder and never holds a byte DOS cannot; a wildcard match agrees with a plain
// character-by-character reading of the 8.3 rules.
#include <algorithm>
#include <string>

#include "dos/drive_map.h"
#include "dos/wildcard.h"
#include "fuzz/fuzz_support.h"

namespace fenru::fuzz {
namespace {

struct Drives {
  fs::path c, d, outside;
  dos::DriveMap map;
};

// C: with two levels of folders, files and links (one leading out of the drive), D: beside it.
const Drives& drives() {
  static const Drives made = [] {
    Drives m;
    m.c = freshFolder("C");
    m.d = freshFolder("D");
    m.outside = freshFolder("OUTSIDE");
    fs::create_directories(m.c / "SUB" / "DEEP");
    fs::create_directories(m.c / "lower");
    for (const auto& f : {m.c / "A.TXT", m.c / "SUB" / "B.TXT", m.c / "SUB" / "DEEP" / "LONGNAME.TXT",
                          m.d / "D.TXT", m.outside / "SECRET.TXT"})
      writeFile(f, "");
    fs::create_directory_symlink(m.outside, m.c / "OUT");
    fs::create_directory_symlink(m.c / "SUB", m.c / "INLINK");
    m.map.map('C', m.c);
    m.map.map('D', m.d);
    return m;
  }();
  return made;
}

bool inside(const fs::path& p, const fs::path& root) {
  const fs::path c = fs::weakly_canonical(p), r = fs::canonical(root);
  auto [ri, pi] = std::mismatch(r.begin(), r.end(), c.begin(), c.end());
  return ri == r.end();
}

// The 8.3 rules read directly: split at the first dot, each part cut to its width, '*' turns
// the rest of its part into '?', blanks pad, letters compare without case, '?' takes anything.
bool wildcardOracle(std::string_view pattern, std::string_view name) {
  auto key = [](std::string_view s) {
    if (s == "." || s == "..") return std::string(s) + std::string(11 - s.size(), ' ');
    auto field = [](std::string_view part, std::size_t width) {
      std::string f;
      for (char ch : part) {
        if (f.size() == width) break;
        if (ch == '*') {
          f.append(width - f.size(), '?');
          break;
        }
        f += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
      }
      f.append(width - f.size(), ' ');
      return f;
    };
    std::size_t dot = s.find('.');
    return field(s.substr(0, dot), 8) +
           field(dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1), 3);
  };
  const std::string p = key(pattern), n = key(name);
  for (std::size_t i = 0; i < 11; ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

}  // namespace
}  // namespace fenru::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  using namespace fenru::fuzz;
  const Drives& d = drives();
  Input in(data, size);
  const std::uint8_t pick = in.byte();
  dos::CurrentFolders cwd(dos::Location{'C', {}});
  if (pick & 1) cwd.set(dos::Location{'C', {"SUB"}});
  if (pick & 2) cwd.set(dos::Location{'C', {"SUB", "DEEP"}});
  if (pick & 4) cwd.set(dos::Location{'D', {}});
  if (pick & 8) cwd.drive = 'D';
  const std::string path = in.until('\n');
  const std::string other = in.rest();

  auto r = dos::resolve(d.map, cwd, path);
  const bool badByte = std::any_of(path.begin(), path.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || ch == '"' || ch == '<' || ch == '>' || ch == '|';
  });
  if (badByte) FUZZ_CHECK(!r, "a path with a byte DOS cannot hold was resolved: " + shown(path));
  if (r) {
    const std::string host = r->host.string();
    FUZZ_CHECK(host.find('\0') == std::string::npos, shown(path));
    FUZZ_CHECK(r->name.find('\0') == std::string::npos, shown(path));
    FUZZ_CHECK(r->drive == 'C' || r->drive == 'D', shown(path));
    const fs::path& root = r->drive == 'C' ? d.c : d.d;
    // Through links too: only a link that stays on the drive may be entered.
    FUZZ_CHECK(inside(r->name.empty() ? r->host : r->host.parent_path(), root),
               shown(path) + " -> " + host);
    auto folder = dos::hostFolder(d.map, r->folder);
    FUZZ_CHECK(folder && r->folder.drive == r->drive, shown(path));
    FUZZ_CHECK(*folder == (r->name.empty() ? r->host : r->host.parent_path()),
               shown(path) + " -> " + host + " in " + folder->string());
  }

  FUZZ_CHECK(dos::matches83(path, other) == wildcardOracle(path, other),
             shown(path) + " against " + shown(other));
  if (dos::isValid83(other)) {
    FUZZ_CHECK(dos::matches83(other, other), shown(other));
    FUZZ_CHECK(dos::matches83("*.*", other), shown(other));
    FUZZ_CHECK(dos::isValid83(dos::newDosName(other)), shown(other));
  }
  return 0;
}
