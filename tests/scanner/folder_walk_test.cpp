// The scanner over a folder of awkward entries, in-process: every regular readable file is
// scanned under its long name, everything else is counted with its reason.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/scanner/scan_run.h"
#include "tools/scanner/stream_matcher.h"

namespace fenru::scanner {
namespace {

namespace fs = std::filesystem;

const std::string kMarker = "FENRU-WALK-MARKER-0123456789";

std::string hexOf(const std::string& s) {
  std::string h;
  char b[3];
  // As a signed char, a byte above 0x7f would be widened to a negative int and print as ffffff..,
  // cut by snprintf to ff.
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    h += b;
  }
  return h;
}

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the data is in the file on return.
  std::ofstream(p, std::ios::binary) << data;
}

// Splits on CRLF alone: a bare LF stays inside its line, and text after the last CRLF is dropped.
std::vector<std::string> linesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<std::string> lines;
  std::string text = ss.str();
  for (std::size_t at = 0, crlf; (crlf = text.find("\r\n", at)) != std::string::npos; at = crlf + 2)
    lines.push_back(text.substr(at, crlf - at));
  return lines;
}

// Root reads every file whatever its mode: for the scan, it gives up the two capabilities
// that let it, and takes them back afterwards.
class WithoutReadOverride {
 public:
  WithoutReadOverride() {
    if (::geteuid() != 0) return;
    // Version 3 passes 64 capability bits as two structs of 32. Both capabilities are numbered
    // below 32, so the first struct holds them.
    hdr_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &hdr_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Just the effective set is reduced; the permitted set is kept, which is what lets the
    // destructor raise them again.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = ::syscall(SYS_capset, &hdr_, reduced) == 0;
  }
  ~WithoutReadOverride() {
    if (dropped_) ::syscall(SYS_capset, &hdr_, saved_);
  }
  // True for an ordinary user, who has nothing to give up, and for root once the drop succeeded.
  bool works() const { return ::geteuid() != 0 || dropped_; }

 private:
  __user_cap_header_struct hdr_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

class FolderWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fenru-walk-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template is a writable array.
    ASSERT_TRUE(::mkdtemp(tmpl));
    root_ = tmpl;
    put(root_ / "FENRU" / "WALK.AVC", "Fen.Walk.Marker:0:*:" + hexOf(kMarker) + "\r\n");
  }
  void TearDown() override {
    // With an error_code nothing is thrown when locked.com does not exist, as in the second test.
    std::error_code ec;
    fs::permissions(root_ / "S" / "locked.com", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  int run(const std::vector<std::string>& args, std::function<bool()> stop,
          std::vector<std::pair<std::string, std::string>> env = {}) {
    RunContext ctx;
    ctx.programName = "QEBDOS32.EXE";
    ctx.scannerFolder = ctx.currentFolder = root_ / "FENRU";
    env.emplace_back("FENRU_DRIVE_C", root_.string());
    ctx.env = Environment::fromList(env);
    ctx.screen = std::tmpfile();
    ctx.stopRequested = std::move(stop);
    int status = runScanner(args, ctx);
    std::rewind(ctx.screen);
    screen_.clear();
    for (int c; (c = std::fgetc(ctx.screen)) != EOF;) screen_ += char(c);
    std::fclose(ctx.screen);
    return status;
  }
  // What the last run showed, line by line (LF, CR LF or both).
  std::vector<std::string> screenLines() const {
    std::vector<std::string> lines;
    std::stringstream in(screen_);
    for (std::string l; std::getline(in, l);) lines.push_back(l.ends_with('\r') ? l.substr(0, l.size() - 1) : l);
    return lines;
  }
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line) == 1;
  }

  std::string screen_;

  fs::path root_;
};

TEST_F(FolderWalk, EveryRegularFileIsScannedUnderItsNameAndEveryOtherEntryCounted) {
  const fs::path s = root_ / "S";
  for (const char* name : {"TESTFILE.COM", "testfile.com", "invoice-2026.pdf.exe",
                           "My Documents/EVIL.COM", "sub/a.b.c", "sub/LONGFILENAME.COM",
                           "sub/R\xc3\xa9sum\xc3\xa9.COM", "sub/\xe6\x97\xa5.com", "locked.com"})
    put(s / name, "xx" + kMarker);
  put(s / ".hidden", "clean");
  put(s / "vanish.com", kMarker);
  ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0644), 0);
  fs::create_symlink("/nonexistent/target", s / "dangling");
  fs::create_symlink("/proc", s / "proc");
  fs::create_symlink(s, s / "sub" / "up");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (s / "sock").c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::permissions(s / "locked.com", fs::perms::none);

  int status;
  {
    WithoutReadOverride unreadable;
    ASSERT_TRUE(unreadable.works());
    // The first question comes before the first entry is looked at: a file goes meanwhile.
    bool removed = false;
    status = run({"/W=REPORT.TXT", "C:\\S"}, [&] {
      if (!removed) removed = fs::remove(s / "vanish.com");
      return false;
    });
  }
  ::close(sock);
  EXPECT_EQ(status, 1);
  const auto lines = linesOf(root_ / "FENRU" / "REPORT.TXT");
  const std::string found = "  infected: Fen.Walk.Marker";
  const std::vector<std::string> expected = {
      "C:\\S\\TESTFILE.COM" + found,
      "C:\\S\\testfile.com" + found,  // a case twin is a file of its own
      "C:\\S\\invoice-2026.pdf.exe" + found,
      "C:\\S\\My Documents\\EVIL.COM" + found,
      "C:\\S\\sub\\a.b.c" + found,
      "C:\\S\\sub\\LONGFILENAME.COM" + found,
      "C:\\S\\sub\\R\x82sum\x82.COM" + found,  // code page 437
      "C:\\S\\sub\\?.com" + found,             // not in it
      "C:\\S\\.hidden  OK",
      "C:\\S\\fifo  skipped: FIFO",
      "C:\\S\\sock  skipped: socket",
      "C:\\S\\locked.com  error: cannot open (Permission denied)",
      // Nothing to be in doubt about: notices, not errors.
      "C:\\S\\vanish.com  skipped: vanished during the scan",
      "C:\\S\\dangling  skipped: broken symbolic link",
      "C:\\S\\sub\\up  skipped: symbolic link loop",
      // Under DOS paths links are followed; a folder outside every drive by its real path.
      "/proc  skipped: virtual file system (proc) - not entered",
      "Files scanned: 9",
      "Not scanned: 7",
      "  devices/FIFOs/sockets (never opened): 2",
      "  unreadable: 1",
      "  vanished during the scan: 1",
      "  broken or looping symbolic links: 2",
      "  virtual file systems not entered: 1",
      "Infected: 8",
      "Errors: 1",
  };
  for (const auto& e : expected)
    EXPECT_EQ(std::count(lines.begin(), lines.end(), e), 1) << e;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.ends_with(found); }),
            8);
}

// The engine fails on every block that holds this text; what it does not match is not clean.
int failOnMarker(std::span<const std::uint8_t> block) {
  std::string_view text(reinterpret_cast<const char*>(block.data()), block.size());
  return text.find("ENGINE-FAILS-HERE") != std::string_view::npos ? -13 : 0;
}

TEST_F(FolderWalk, AFileTheEngineFailsOnIsAnErrorAndNeverRememberedClean) {
  const fs::path s = root_ / "S";
  put(s / "BAD.TXT", "xx ENGINE-FAILS-HERE xx");
  put(s / "GOOD.TXT", "nothing here");
  // Files changed in the last two seconds are never remembered, so that cannot be the reason.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  setEngineFaultForTest(&failOnMarker);
  const int first = run({"/W=REPORT.TXT", "C:\\S"}, [] { return false; });
  // Read before the second run, which writes a report of the same name.
  const auto once = linesOf(root_ / "FENRU" / "REPORT.TXT");
  const int second = run({"/W=REPORT.TXT", "C:\\S"}, [] { return false; });
  const auto twice = linesOf(root_ / "FENRU" / "REPORT.TXT");
  // The hook outlives the test's own objects; left set, it would act on later tests in this
  // process.
  setEngineFaultForTest(nullptr);
  const std::string failed = "C:\\S\\BAD.TXT  error: signature engine error (scan -13) - not scanned";
  for (const auto* lines : {&once, &twice}) {
    EXPECT_EQ(std::count(lines->begin(), lines->end(), failed), 1);
    EXPECT_EQ(std::count(lines->begin(), lines->end(), "Errors: 1"), 1);
    EXPECT_EQ(std::count(lines->begin(), lines->end(), "Infected: 0"), 1);
  }
  EXPECT_EQ(std::count(once.begin(), once.end(), "C:\\S\\GOOD.TXT  OK"), 1);
  // The clean file is remembered, the failed one read again.
  EXPECT_EQ(std::count(twice.begin(), twice.end(), "Known clean from earlier scans (not read again): 1"), 1);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
}

// A file cut short while it is read (here at its third block of eight) has no verdict to trust:
// an error, counted with the bytes truly read, and the marker beyond the cut is not "clean".
TEST_F(FolderWalk, AFileCutShortWhileItIsReadIsAnError) {
  const fs::path big = root_ / "S" / "BIG.BIN";
  put(big, std::string(8 << 20, 'x') + kMarker);
  int asked = 0;
  const int status = run({"/W=REPORT.TXT", "C:\\S"},
                         [&] {
                           // Asked once before the walk and then at every block read.
                           if (++asked == 4) fs::resize_file(big, 1000);
                           return false;
                         },
                         {{"FENRU_SCAN_THREADS", "1"}});
  const auto lines = linesOf(root_ / "FENRU" / "REPORT.TXT");
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(has(lines, "C:\\S\\BIG.BIN  error: changed during the scan")) << screen_;
  EXPECT_TRUE(has(lines, "Errors: 1"));
  EXPECT_TRUE(has(lines, "Infected: 0"));
  const auto data = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("Data scanned: "); });
  ASSERT_NE(data, lines.end());
  EXPECT_NE(*data, "Data scanned: 8.0 MB") << "the bytes read, not the size it had";
}

// What is named on the command line and cannot be scanned is an error; a link that leads
// nowhere is a notice, as clamscan has it.
TEST_F(FolderWalk, WhatIsNamedAndIsNoFileOrFolder) {
  const fs::path s = root_ / "S";
  fs::create_directories(s);
  ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0644), 0);
  fs::create_symlink("/nonexistent/x", s / "dead");
  fs::create_symlink(s / "loop", s / "loop");
  struct Case {
    std::string path;
    int status;
    std::string line;
  } cases[] = {
      {(s / "fifo").string(), 2, (s / "fifo").string() + "  error: not a regular file (FIFO) - not scanned"},
      {"/dev/null", 2, "/dev/null  error: not a regular file (character device) - not scanned"},
      {(s / "dead").string(), 0, (s / "dead").string() + "  skipped: broken symbolic link"},
      {(s / "loop").string(), 0, (s / "loop").string() + "  skipped: symbolic link loop"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run({c.path}, [] { return false; }), c.status) << c.path;
    EXPECT_TRUE(has(screenLines(), c.line)) << screen_;
    EXPECT_TRUE(has(screenLines(), "Files scanned: 0")) << screen_;
  }
}

// The compiled cache holds the patterns themselves, the record names what was found: copies of
// them anywhere, under any name, are the scanner's own and never findings. A file that only
// begins as they do is scanned.
TEST_F(FolderWalk, TheScannersOwnFilesAreKnownByWhatTheyHold) {
  const fs::path s = root_ / "S";
  put(s / "EVIL.COM", kMarker);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // so that the record keeps it
  ASSERT_EQ(run({"/W=REPORT.TXT", "C:\\S"}, [] { return false; }), 1);
  const fs::path fenru = root_ / "FENRU";
  ASSERT_TRUE(fs::exists(fenru / ".fenru-sigcache") && fs::exists(fenru / ".fenru-cleancache"));
  fs::create_directories(s / "old");
  fs::copy_file(fenru / ".fenru-sigcache", s / "old" / "patterns.bin");
  fs::copy_file(fenru / ".fenru-cleancache", s / "old" / "record.bin");
  // The same first bytes, then the marker: not one of ours.
  std::ifstream in(fenru / ".fenru-sigcache", std::ios::binary);
  std::string head(200, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  put(s / "old" / "forged.bin", head + kMarker);
  fs::remove(s / "EVIL.COM");

  EXPECT_EQ(run({"/W=REPORT.TXT", "/O-", "C:\\S"}, [] { return false; }), 1);
  const auto lines = linesOf(fenru / "REPORT.TXT");
  EXPECT_TRUE(has(lines, "C:\\S\\old\\patterns.bin  skipped: own file; not scanned"));
  EXPECT_TRUE(has(lines, "C:\\S\\old\\record.bin  skipped: own file; not scanned"));
  EXPECT_TRUE(has(lines, "C:\\S\\old\\forged.bin  infected: Fen.Walk.Marker"));
  EXPECT_TRUE(has(lines, "  own files of the scanner: 2"));
  EXPECT_TRUE(has(lines, "Infected: 1"));
}

// A folder reached by a link is scanned once, under its real path: the link inside the scanned
// path is noted, and the quarantine records where the file really was.
TEST_F(FolderWalk, AFolderALinkLeadsToIsScannedOnceUnderItsRealPath) {
  const fs::path s = root_ / "S";
  put(s / "real" / "this.py", kMarker);
  fs::create_symlink("real", s / "a");  // before real/ in the walk
  EXPECT_EQ(run({"/W=REPORT.TXT", "/O-", "/-", "C:\\S"}, [] { return false; }), 1);
  const auto lines = linesOf(root_ / "FENRU" / "REPORT.TXT");
  EXPECT_TRUE(has(lines, "C:\\S\\a  skipped: symbolic link to a folder inside the scanned path (C:\\S\\real)"));
  EXPECT_TRUE(has(lines, "C:\\S\\real\\this.py  infected: Fen.Walk.Marker"));
  EXPECT_TRUE(has(lines, "C:\\S\\real\\this.py  moved to C:\\FENRU\\QUARANT\\this.py"));
  EXPECT_TRUE(has(lines, "  folders met again (scanned under their real path): 1"));
  std::ifstream idx(root_ / "FENRU" / "QUARANT" / "QUARANT.IDX");
  std::string entry;
  std::getline(idx, entry);
  EXPECT_NE(entry.find("\t" + (s / "real" / "this.py").string() + "\t"), std::string::npos) << entry;

  // Named as a host path: links are not followed unless asked, as clamscan has it.
  put(s / "real" / "this.py", kMarker);
  EXPECT_EQ(run({s.string()}, [] { return false; }), 1);
  EXPECT_TRUE(has(screenLines(), s.string() + "/a  skipped: symbolic link not followed")) << screen_;
  EXPECT_TRUE(has(screenLines(), s.string() + "/real/this.py  infected: Fen.Walk.Marker"));
  EXPECT_EQ(run({"--follow-dir-symlinks=2", s.string() + "/a"}, [] { return false; }), 1);
  EXPECT_TRUE(has(screenLines(), s.string() + "/a/this.py  infected: Fen.Walk.Marker")) << "named: as given";
}

// A copy of the scanner in a system's program folder keeps no quarantine there: it goes to the
// user's data folder, which --help names.
TEST_F(FolderWalk, AScannerInASystemFolderQuarantinesInTheUsersDataFolder) {
  put(root_ / "S" / "EVIL.COM", kMarker);
  RunContext ctx;
  ctx.programName = "fenru-scan";
  ctx.scannerFolder = "/usr/bin";
  ctx.currentFolder = root_;
  ctx.env = Environment::fromList({{"XDG_DATA_HOME", (root_ / "data").string()}, {"HOME", root_.string()}});
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"-d", (root_ / "FENRU").string(), "/-", (root_ / "S").string()}}) {
    ctx.screen = std::tmpfile();
    runScanner(args, ctx);
    std::rewind(ctx.screen);
    std::string out;
    for (int c; (c = std::fgetc(ctx.screen)) != EOF;) out += char(c);
    std::fclose(ctx.screen);
    const auto folder = (root_ / "data" / "fenru" / "quarantine").string();
    EXPECT_NE(out.find(args[0] == "--help" ? "Quarantine: " + folder + "\n"
                                           : (root_ / "S").string() + "/EVIL.COM  moved to " + folder + "/EVIL.COM\n"),
              std::string::npos)
        << out;
  }
  EXPECT_TRUE(fs::exists(root_ / "data" / "fenru" / "quarantine" / "QUARANT.IDX"));
  EXPECT_FALSE(fs::exists(root_ / "S" / "EVIL.COM"));
}

}  // namespace
}  // namespace fenru::scanner
