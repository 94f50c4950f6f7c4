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
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    h += b;
  }
  return h;
}

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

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
    hdr_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &hdr_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = ::syscall(SYS_capset, &hdr_, reduced) == 0;
  }
  ~WithoutReadOverride() {
    if (dropped_) ::syscall(SYS_capset, &hdr_, saved_);
  }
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
    ASSERT_TRUE(::mkdtemp(tmpl));
    root_ = tmpl;
    put(root_ / "FENRU" / "WALK.AVC", "Fen.Walk.Marker:0:*:" + hexOf(kMarker) + "\r\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_ / "S" / "locked.com", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  int run(const std::vector<std::string>& args, std::function<bool()> stop) {
    RunContext ctx;
    ctx.programName = "QEBDOS32.EXE";
    ctx.scannerFolder = ctx.currentFolder = root_ / "FENRU";
    ctx.env = Environment::fromList({{"FENRU_DRIVE_C", root_.string()}});
    ctx.screen = std::tmpfile();
    ctx.stopRequested = std::move(stop);
    int status = runScanner(args, ctx);
    std::fclose(ctx.screen);
    return status;
  }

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
  const auto once = linesOf(root_ / "FENRU" / "REPORT.TXT");
  const int second = run({"/W=REPORT.TXT", "C:\\S"}, [] { return false; });
  const auto twice = linesOf(root_ / "FENRU" / "REPORT.TXT");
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

}  // namespace
}  // namespace fenru::scanner
