/*
 * Checks the name rules by calling targetFor() directly, and extraction by running the built tool
 * as a child process. Archives come from the make-rar script through makeRar(), or are put
 * together by rarBlock() where a folder entry is needed. Each extraction test works in its own
 * TempFolder, unpacks into a subfolder of it, and then checks the exit status, the contents and
 * the number of entries left, so a stray file shows up as well as a wrong one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/unrar/unrar.h"

namespace fenru::unrar {
namespace {

namespace fs = std::filesystem;

// Owns one test's folder and removes it with all its contents when the scope ends, also when a
// fatal assertion leaves the test early.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "fenru-unrar-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void writeFile(const fs::path& p, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on file before a
  // tool is started on them.
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs argv in folder; returns the exit status and what it printed.
struct ToolRun {
  int status = -1;
  std::string out;
};

ToolRun runIn(const fs::path& folder, const std::vector<std::string>& argv) {
  // The output goes beside the folder, not into it (".../out" gives ".../out.out"), so tests that
  // count the folder's entries do not see it.
  fs::path outFile = folder.string() + ".out";
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves through _exit, so it never returns into the test run or flushes the
    // parent's copied output buffers. As in a shell, 126 and 127 tell a failed start from the
    // tool's own status.
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    FILE* f = std::fopen(outFile.c_str(), "wb");
    ::dup2(fileno(f), 1);
    ::dup2(fileno(f), 2);
    // execv wants a null-terminated array and does not search PATH, so argv[0] must be a path to
    // the program.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  // An exit status exists only after a normal exit; a child killed by a signal gives -1.
  ToolRun r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, readFile(outFile)};
  fs::remove(outFile);
  return r;
}

// Packs source files into archive with make-rar; each member is "path=NAME-IN-ARCHIVE".
void makeRar(const fs::path& archive, const std::vector<std::string>& members) {
  std::vector<std::string> argv{"/usr/bin/python3", FENRU_MAKE_RAR, archive.string()};
  argv.insert(argv.end(), members.begin(), members.end());
  ToolRun r = runIn(archive.parent_path(), argv);
  // A fatal failure returns from this helper only, and the calling test carries on.
  ASSERT_EQ(r.status, 0) << r.out;
}

ToolRun unrarE(const fs::path& folder, const fs::path& archive) {
  // The tool unpacks into its working folder, so the wanted target is passed as the folder to run
  // in.
  return runIn(folder, {FENRU_UNRAR_BIN, "e", archive.string()});
}

std::string randomBytes(std::size_t n, unsigned seed) {
  // The standard fixes the sequence of mt19937, so a seed gives the same bytes on every run.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(UnrarTarget, KeepsOnlyPlainDosBaseNames) {
  using K = Target::Kind;
  struct Case {
    const char* member;
    K kind;
    const char* name;
  };
  // Names must fit the DOS 8.3 form: LONGNAMEXX has ten characters before the dot and AVCX four
  // after it. A ".." anywhere refuses the member, even where dropping the folders would leave a
  // plain name such as X.AVC.
  const Case cases[] = {
      {"QEBDOS32.EXE", K::File, "QEBDOS32.EXE"},
      {"SUB\\QEB.FRP", K::File, "QEB.FRP"},        // folder paths are dropped
      {"a/b/c/x.avc", K::File, "x.avc"},
      {"SUB\\", K::Folder, ""},
      {"SUB/", K::Folder, ""},
      {"..\\X.AVC", K::Refused, ""},
      {"SUB/../../X.AVC", K::Refused, ""},
      {"..", K::Refused, ""},
      {"C:\\AUTOEXEC.BAT", K::Refused, ""},
      {"c:AUTOEXEC.BAT", K::Refused, ""},
      {"/etc/PASSWD", K::Refused, ""},
      {"\\X.AVC", K::Refused, ""},
      {"LONGNAMEXX.AVC", K::Refused, ""},
      {"A.AVCX", K::Refused, ""},
      {"*.AVC", K::Refused, ""},
      {"A B.AVC", K::Refused, ""},
      {"", K::Refused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    Target t = targetFor(c.member);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.name, c.name);
    if (t.kind == K::Refused) {
      EXPECT_FALSE(t.reason.empty());
    }
  }
}

// The writer and the extractor agree byte for byte: libarchive does not check a stored
// member's CRC, so only a comparison catches a writer that packs the wrong bytes.
TEST(UnrarExtract, UnpacksWhatMakeRarPackedByteExactIntoTheFolder) {
  TempFolder tmp;
  fs::path src = tmp.path() / "src", out = tmp.path() / "out";
  fs::create_directories(src);
  fs::create_directories(out);
  // Longer than a 16-bit count can hold (70000 > 65535), and ending in bytes that text handling
  // would change or stop at. The length 4 is given because the literal holds a zero byte.
  const std::string big = randomBytes(70000, 1) + std::string("\x1a\r\n\0", 4);
  writeFile(src / "big", big);
  writeFile(src / "exe", "MZ scanner");
  writeFile(src / "empty", "");
  fs::path archive = tmp.path() / "qebdos32.rar";
  makeRar(archive, {(src / "exe").string() + "=QEBDOS32.EXE",
                    (src / "big").string() + "=SUB\\DEEP\\QEB.FRP",
                    (src / "empty").string() + "=EMPTY.TXT"});
  writeFile(out / "QEB.FRP", "an older profile, to be replaced");

  // Named as DOS would, in upper case, while the host file is lower case.
  ToolRun r = unrarE(out, tmp.path() / "QEBDOS32.RAR");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(out / "QEB.FRP"), big);
  EXPECT_EQ(readFile(out / "QEBDOS32.EXE"), "MZ scanner");
  // readFile() also returns "" for a missing file, so the empty member needs its own checks.
  EXPECT_TRUE(fs::exists(out / "EMPTY.TXT"));
  EXPECT_EQ(fs::file_size(out / "EMPTY.TXT"), 0u);
  EXPECT_FALSE(fs::exists(out / "SUB"));
  // A program must be runnable by its name once unpacked.
  EXPECT_EQ(::access((out / "QEBDOS32.EXE").c_str(), X_OK), 0);
  // Nothing but the three files (no temporary left behind).
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);
}

std::uint32_t crc32(std::string_view bytes) {
  // Empty input gives ~0xFFFFFFFF = 0, which is what a folder entry stores.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in only for a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A stored RAR 4 file block; a folder is flagged as such and stored under its bare name,
// as archivers write it (make-rar writes files only).
std::string rarBlock(std::string_view name, std::string_view data, bool folder) {
  // Appends the lowest byte first whatever the host's byte order: 0x8000 in 2 bytes becomes 00 80.
  auto le = [](std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string body;
  le(body, 0x74, 1);
  le(body, folder ? 0x80E0 : 0x8000, 2);
  // The header size counts 30 fixed bytes of body, the 2 checksum bytes put before it and the
  // name: "SUB" gives 35. Adding or widening a field means changing the 32.
  le(body, static_cast<std::uint32_t>(32 + name.size()), 2);
  // The packed and the unpacked size, equal because the data is stored as it is.
  le(body, static_cast<std::uint32_t>(data.size()), 4);
  le(body, static_cast<std::uint32_t>(data.size()), 4);
  le(body, 0, 1);  // MS-DOS
  le(body, crc32(data), 4);
  le(body, 0x5A210000u, 4);
  le(body, 20, 1);
  le(body, 0x30, 1);  // stored
  le(body, static_cast<std::uint32_t>(name.size()), 2);
  le(body, folder ? 0x10 : 0x20, 4);
  body += name;
  std::string block;
  // The header checksum covers the body but not itself or the data, so it can be taken only once
  // the body is complete. Its low 16 bits are kept.
  le(block, crc32(body) & 0xFFFF, 2);
  return block + body + std::string(data);
}

TEST(UnrarExtract, FolderEntriesAreSkippedNotRefused) {
  TempFolder tmp;
  // Lengths are given because these pieces hold zero bytes, at which a plain literal would be cut.
  // The folder entry comes before the file, so the tool has to get past it to reach QEB.FRP.
  const std::string archive = std::string("Rar!\x1a\x07\x00", 7) +
                              std::string("\xcf\x90\x73\x00\x00\x0d\x00", 7) +
                              std::string(6, '\0') + rarBlock("SUB", "", true) +
                              rarBlock("SUB\\QEB.FRP", "profile", false) +
                              std::string("\xc4\x3d\x7b\x00\x40\x07\x00", 7);
  writeFile(tmp.path() / "d.rar", archive);
  fs::path out = tmp.path() / "out";
  fs::create_directories(out);
  ToolRun r = unrarE(out, tmp.path() / "d.rar");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Refused"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(out / "QEB.FRP"), "profile");
  // A single entry means that no SUB folder was made.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

TEST(UnrarExtract, ReplacesAFileDosSeesUnderTheSameNameInAnyCase) {
  TempFolder tmp;
  writeFile(tmp.path() / "data", "new");
  fs::path archive = tmp.path() / "a.rar";
  makeRar(archive, {(tmp.path() / "data").string() + "=qeb.frp"});
  fs::path out = tmp.path() / "out";
  fs::create_directories(out);
  writeFile(out / "QEB.FRP", "old");
  ToolRun r = unrarE(out, archive);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(out / "QEB.FRP"), "new");
  // On a host that tells case apart, writing qeb.frp directly would leave two files here; a count
  // of one rules that out.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

TEST(UnrarExtract, RefusesHostileNamesAndNeverWritesOutsideTheFolder) {
  TempFolder tmp;
  fs::path outside = tmp.path() / "outside";
  // Two levels down, so that "..\..\X.AVC" would land in the test's own folder, where the checks
  // below look for it.
  fs::path out = tmp.path() / "deep" / "out";
  fs::create_directories(outside);
  fs::create_directories(out);
  writeFile(tmp.path() / "evil", "evil");
  writeFile(tmp.path() / "good", "good");
  writeFile(outside / "VICTIM.AVC", "victim");
  // A link in the folder under a member's name must be replaced, not written through.
  fs::create_symlink(outside / "VICTIM.AVC", out / "LINK.AVC");
  fs::path archive = tmp.path() / "h.rar";
  const std::string evil = (tmp.path() / "evil").string();
  // Five names to refuse share the archive with two to accept. SUB\OK.AVC comes last, so finding
  // it unpacked shows that a refusal does not stop the run.
  makeRar(archive, {evil + "=..\\..\\X.AVC", evil + "=C:\\AUTOEXEC.BAT",
                    evil + "=" + (outside / "ABS.AVC").string(), evil + "=LONGNAMEXX.AVC",
                    evil + "=SUB\\..\\..\\Y.AVC", evil + "=LINK.AVC",
                    (tmp.path() / "good").string() + "=SUB\\OK.AVC"});

  ToolRun r = unrarE(out, archive);
  // One refused member is enough to make the whole run fail, though the others are unpacked.
  EXPECT_NE(r.status, 0);
  for (const char* shown : {"X.AVC", "AUTOEXEC.BAT", "ABS.AVC", "LONGNAMEXX.AVC", "Y.AVC"}) {
    SCOPED_TRACE(shown);
    EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
  }
  EXPECT_EQ(readFile(out / "OK.AVC"), "good");
  EXPECT_EQ(readFile(outside / "VICTIM.AVC"), "victim");
  EXPECT_FALSE(fs::is_symlink(out / "LINK.AVC"));
  EXPECT_EQ(readFile(out / "LINK.AVC"), "evil");
  // Only the two plain members landed, and nothing appeared anywhere above the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
  // The absolute name pointed into this folder, so VICTIM.AVC alone means ABS.AVC was not written.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  for (const char* name : {"X.AVC", "Y.AVC", "AUTOEXEC.BAT"}) {
    EXPECT_FALSE(fs::exists(tmp.path() / name)) << name;
    EXPECT_FALSE(fs::exists(tmp.path() / "deep" / name)) << name;
  }
}

TEST(UnrarExtract, DamagedOrMissingArchivesFailAndKeepExistingFiles) {
  TempFolder tmp;
  writeFile(tmp.path() / "big", randomBytes(50000, 2));
  fs::path good = tmp.path() / "good.rar";
  makeRar(good, {(tmp.path() / "big").string() + "=QEB.FRP"});
  const std::string bytes = readFile(good);
  // Random bytes do not compress, so the archive is longer than 50000 bytes and a cut at 20000
  // falls inside the member's data, after its header.
  writeFile(tmp.path() / "cut.rar", bytes.substr(0, 20000));
  writeFile(tmp.path() / "junk.rar", "not an archive at all");
  fs::path out = tmp.path() / "out";
  fs::create_directories(out);
  writeFile(out / "QEB.FRP", "keep me");
  // The three fail at different points: cut.rar in the middle of a member, junk.rar as no archive
  // at all, and none.rar because it was never written.
  for (const char* name : {"cut.rar", "junk.rar", "none.rar"}) {
    SCOPED_TRACE(name);
    ToolRun r = unrarE(out, tmp.path() / name);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_FALSE(r.out.empty());
    // With cut.rar the tool may already have read part of the new data, so the old file must stay
    // untouched until a member is complete.
    EXPECT_EQ(readFile(out / "QEB.FRP"), "keep me");
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
  }
}

TEST(UnrarCommandLine, OtherFormsGetTheUsageMessage) {
  TempFolder tmp;
  // No command, another command, no archive, and one argument too many. The folder holds no a.rar,
  // so the usage message depends on the form of the command line alone.
  const std::vector<std::vector<std::string>> forms = {
      {FENRU_UNRAR_BIN}, {FENRU_UNRAR_BIN, "x", "a.rar"}, {FENRU_UNRAR_BIN, "e"},
      {FENRU_UNRAR_BIN, "e", "a.rar", "extra"}};
  for (const auto& argv : forms) {
    ToolRun r = runIn(tmp.path(), argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Usage: unrar e ARCHIVE"), std::string::npos);
  }
}

}  // namespace
}  // namespace fenru::unrar
