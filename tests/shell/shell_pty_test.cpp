// fenru-command on a pseudo-terminal: PAUSE takes one key, batch loops wait for a floppy,
// and the emergency boot disk's three scripts run under /BOOT with the stand-in tools, the
// test swapping the "floppies" in A: when the scripts ask for them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../dos/temp_tree.h"

namespace fenru::testing {
namespace {

namespace fs = std::filesystem;

// One child on a pseudo-terminal, owned: killed by its pid if a test leaves it running.
class PtyChild {
 public:
  // Forks a child whose standard streams are a new terminal and keeps the other end in fd_. The
  // program must be given as a path in argv[0], because execve does not search PATH.
  PtyChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const fs::path& cwd) {
    // Rows come before columns, so this is a screen of 25 lines by 80 characters.
    winsize ws{25, 80, 0, 0};
    pid_ = ::forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      // _exit ends the forked copy without running the test program's exit handlers or flushing
      // its inherited buffers a second time. Status 126 means the folder could not be entered, 127
      // that the program could not be started.
      if (::chdir(cwd.c_str()) != 0) _exit(126);
      // These arrays point into the strings of argv and env, which stay alive until execve
      // replaces the process; each must end in a null pointer.
      std::vector<char*> args, envp;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      args.push_back(nullptr);
      envp.push_back(nullptr);
      ::execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  ~PtyChild() {
    // A reaped pid may already belong to another process, so the kill is limited to a child that
    // has not been waited for. The waitpid after it keeps a zombie from staying behind.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would kill the same pid and close the same descriptor a second time.
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  // Waits for text to appear after what earlier waits matched.
  bool waitFor(std::string_view text, int timeoutMs = 15000) {
    // One deadline covers the whole wait, and each pump gets just the time left, so a child that
    // keeps printing cannot stretch it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // The search runs over the accumulated output, not the latest chunk, so text split between
      // two reads is still found. Starting at searchFrom_ means a second wait for "Press any key"
      // needs a second prompt.
      std::size_t at = output_.find(text, searchFrom_);
      if (at != std::string::npos) {
        searchFrom_ = at + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !pump(static_cast<int>(left))) return false;
    }
  }
  // Reads what arrives within ms; false at the end of output.
  bool pump(int ms) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll is not the end of output, so it returns true and leaves it
    // to the caller's deadline to stop the loop.
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    // On Linux, reading this side of the terminal fails with EIO once the child's side is closed,
    // so an error counts as the end just as 0 does.
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  void send(std::string_view bytes) {
    if (::write(fd_, bytes.data(), bytes.size()) < 0) ADD_FAILURE() << "write to the terminal";
  }
  // Reads to the end of output and returns the exit status (-1: still running at the deadline).
  int finish(int timeoutMs = 15000) {
    // Both loops share this deadline. Output is drained first, since a child blocked on a full
    // terminal buffer would never exit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline && pump(100)) {
    }
    // The terminal can close a little before the process can be reaped, so the status is polled
    // for without blocking.
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        // Death by a signal gives 128 whatever the signal was, so a test expecting 0 fails on a
        // crash too.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      ::usleep(2000);
    }
    // reaped_ stays false here, which leaves the running child for the destructor to kill.
    return -1;
  }
  const std::string& output() const { return output_; }
  // What no wait has matched yet; a test uses it to show that some text has not appeared so far.
  std::string rest() const { return output_.substr(searchFrom_); }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  std::string output_;
  // Index into output_ just past the last match. It moves forward only, so tests must wait for
  // texts in the order they are shown.
  std::size_t searchFrom_ = 0;
};

std::string lines(const std::vector<std::string>& ls) {
  std::string s;
  for (const auto& l : ls) s += l + "\r\n";
  return s;
}

void copyExecutable(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ShellPty : public ::testing::Test {
 protected:
  // This is the child's whole environment; nothing is inherited from the test run. LC_ALL=C keeps
  // the messages of host tools such as stty untranslated, which the PAUSE test relies on.
  std::vector<std::string> env() const {
    return {"FENRU_DRIVE_C=" + t.dir("c").string(), "FENRU_DRIVE_A=" + t.dir("a").string(),
            "FENRU_DRIVE_Z=" + (t.root() / "z").string(), "HOME=" + t.root().string(),
            "PATH=/usr/bin:/bin", "TERM=dumb", "LC_ALL=C"};
  }
  std::unique_ptr<PtyChild> start(std::vector<std::string> args, const fs::path& cwd) {
    args.insert(args.begin(), FENRU_COMMAND_BIN);
    return std::make_unique<PtyChild>(args, env(), cwd);
  }
  TempTree t;
};

TEST_F(ShellPty, PauseTakesOneKeyAndGivesTheTerminalBack) {
  // The closing stty -a prints the terminal's modes after PAUSE has finished with them.
  t.file("c/P.BAT", lines({"@ECHO OFF", "PAUSE", "ECHO after", "stty -a"}));
  auto child = start({"P.BAT"}, t.dir("c"));
  ASSERT_TRUE(child->waitFor("Press any key to continue . . .")) << child->output();
  // Gives a PAUSE that failed to wait 200 ms to let "after" through; without this the next check
  // could pass too early.
  child->pump(200);
  EXPECT_EQ(child->rest().find("after"), std::string::npos) << "PAUSE waits";
  child->send("\x1b[A");  // an arrow key: one key, however many bytes
  ASSERT_TRUE(child->waitFor("after")) << child->output();
  // stty prints a switched-off mode with a minus sign, as in -icanon, so the leading blank accepts
  // only the switched-on form. The same holds for echo below.
  ASSERT_TRUE(child->waitFor(" icanon")) << "cooked mode again: " << child->output();
  EXPECT_TRUE(child->waitFor(" echo ")) << child->output();
  EXPECT_EQ(child->finish(), 0);
}

TEST_F(ShellPty, LoopAsksAgainUntilTheDiskIsIn) {
  t.file("c/LOOP.BAT", lines({"@ECHO OFF", ":DISK1", "ECHO INSERT DISK AV001 AND THEN", "PAUSE",
                              "IF NOT EXIST A:\\AV.001 GOTO DISK1", "ECHO COPYING AV.001"}));
  auto child = start({"LOOP"}, t.dir("c"));
  ASSERT_TRUE(child->waitFor("Press any key")) << child->output();
  child->send(" ");
  // The first prompt is already behind the search position, so this match proves that the batch
  // went back to :DISK1.
  ASSERT_TRUE(child->waitFor("INSERT DISK AV001")) << "asked again: " << child->output();
  ASSERT_TRUE(child->waitFor("Press any key")) << child->output();
  // The file must be in place before the key is sent, because the batch looks for it as soon as
  // PAUSE returns.
  t.file("a/AV.001", "piece");
  child->send("k");
  ASSERT_TRUE(child->waitFor("COPYING AV.001")) << child->output();
  EXPECT_EQ(child->finish(), 0);
}

TEST_F(ShellPty, PromptRunsLinesUntilExit) {
  t.dir("c/AV");
  auto child = start({}, t.dir("c/AV"));
  ASSERT_TRUE(child->waitFor("C:\\AV>")) << child->output();
  // A carriage return is what the Enter key sends on a terminal.
  child->send("cd ..\r");
  ASSERT_TRUE(child->waitFor("C:\\>")) << child->output();
  child->send("CLS\r");  // on the console: grey on black, cursor home
  ASSERT_TRUE(child->waitFor("\x1b[0m\x1b[2J\x1b[H")) << child->output();
  child->send("EXIT\r");
  EXPECT_EQ(child->finish(), 0);
}

TEST_F(ShellPty, WorkingFolderOnNoDriveIsOneClearLine) {
  // The folder lies in the temporary tree but under none of the three drive folders, so it has no
  // DOS path.
  auto child = start({"/C", "ECHO x"}, t.dir("elsewhere"));
  int status = child->finish();
  EXPECT_NE(status, 0);
  EXPECT_NE(child->output().find("FENRU_DRIVE_"), std::string::npos) << child->output();
}

// A caller of /C learns the outcome: the interpreter ends with the ERRORLEVEL the line left.
TEST_F(ShellPty, SlashCEndsWithTheStatusOfTheCommand) {
  t.file("c/ENDS.EXE", "#!/bin/sh\nexit \"$1\"\n");
  fs::permissions(t.dir("c") / "ENDS.EXE", fs::perms::owner_all, fs::perm_options::add);
  // The value 255 is the largest exit status a process can hand back, and the last case checks
  // that a redirection does not lose the status.
  const std::vector<std::pair<std::string, int>> cases = {
      {"ENDS 4", 4}, {"ENDS 0", 0}, {"ENDS 255", 255}, {"ECHO x", 0}, {"ENDS 8 >NUL", 8}};
  for (const auto& [line, status] : cases) {
    SCOPED_TRACE(line);
    auto child = start({"/C", line}, t.dir("c"));
    EXPECT_EQ(child->finish(), status) << child->output();
  }
}

TEST_F(ShellPty, BootWithoutSystemEndsAtOnce) {
  // The disk has a start-up batch but no system on it, so the boot must stop before running that
  // batch.
  t.file("a/AUTOEXEC.BAT", lines({"ECHO should not run"}));
  auto child = start({"/BOOT"}, t.dir("a"));
  EXPECT_NE(child->finish(), 0);
  EXPECT_NE(child->output().find("Non-System disk or disk error"), std::string::npos) << child->output();
  EXPECT_EQ(child->output().find("should not run"), std::string::npos);
}

#if defined(FENRU_CARVE_BIN) && defined(FENRU_XMSDSK_BIN) && defined(FENRU_SMARTDRV_BIN) && \
    defined(FENRU_UNZIP_DOS_BIN)

// COMMAND.COM is copied to Z: and COMSPEC follows it before COPYF starts asking for other floppies
// in A:. COPYF is the last line because a batch started without CALL does not return to its
// caller.
const std::vector<std::string> kAutoexec = {
    "@ECHO OFF", "LH SMARTDRV", "XMSDSK 10240 Z: /Y", "PATH=A:\\;Z:\\", "COPY COMMAND.COM Z:\\",
    "SET COMSPEC=Z:\\COMMAND.COM", "COPYF"};

// The driver line must stay first: one test drops it by starting at begin() + 1.
const std::vector<std::string> kConfig = {"DEVICE=HIMEM.SYS /TESTMEM:OFF", "FILES=20", "BUFFERS=20",
                                          "DOS=HIGH,UMB", "STACKS=9,256", "LASTDRIVE=Z"};

std::vector<std::string> copyfLines() {
  std::vector<std::string> l = {"@ECHO OFF", "CLS", "ECHO COPYING FILES TO RAM DRIVE",
                                "COPY COPYF.BAT Z:\\", "COPY CARVE.EXE Z:\\", "COPY UNZIP.EXE Z:\\", "Z:"};
  // Each pass writes one waiting loop. For '1' it defines :DISK1, asks for disk AV001, goes back
  // to :DISK1 while A:\AV.001 is absent, and then copies that piece to Z:.
  for (char d = '1'; d <= '3'; ++d) {
    const std::string n(1, d);
    for (const std::string& s :
         {":DISK" + n, std::string("CLS"), "ECHO INSERT DISK AV00" + n + " AND THEN", std::string("PAUSE"),
          "IF NOT EXIST A:\\AV.00" + n + " GOTO DISK" + n, std::string("CLS"),
          "ECHO COPYING AV.00" + n + " TO RAM DRIVE", "COPY A:\\AV.00" + n + " Z:\\"})
      l.push_back(s);
  }
  // The work goes on in Z:, made current above: the pieces are joined and erased, then the archive
  // is unpacked and erased. DORMEK therefore comes from the RAM drive, whatever floppy is in A:.
  for (const char* s : {"CLS", "ECHO JOINING AND UNZIPPING", "CARVE /J AV.ZIP", "ERASE AV.001",
                        "ERASE AV.002", "ERASE AV.003", "UNZIP AV.ZIP", "ERASE AV.ZIP", "CLS",
                        "ECHO INSERT BOOT DISK AND THEN", "PAUSE", "DORMEK", "CLS",
                        "ECHO TYPE DORMEK TO RESTART PROGRAM",
                        "ECHO COPY SCAN REPORT FILE TO HARD DRIVE IF DESIRED",
                        "ECHO THE REPORT FILE IS IN VOLATILE MEMORY"})
    l.push_back(s);
  return l;
}

// A test calls makeDisks, then bootToThePrompt, and passes the returned text to
// expectTheRamDriveReady. Changes to the disks belong between the first two calls.
class BootDisk : public ShellPty {
 protected:
  // The boot disk as the emergency menu makes it, SYS A: included, and the three AV disks.
  void makeDisks(const std::vector<std::string>& config) {
    const fs::path a = t.dir("a"), stage = t.dir("stage");
    auto sys = start({"/C", "SYS A:"}, a);
    // A failed ASSERT returns from the enclosing function, so this helper must stay void.
    ASSERT_EQ(sys->finish(), 0);
    ASSERT_NE(sys->output().find("System transferred"), std::string::npos) << sys->output();
    t.file("a/HIMEM.SYS", "driver");
    copyExecutable(FENRU_SMARTDRV_BIN, a / "SMARTDRV.EXE");
    copyExecutable(FENRU_XMSDSK_BIN, a / "XMSDSK.EXE");
    copyExecutable(FENRU_CARVE_BIN, a / "CARVE.EXE");
    copyExecutable(FENRU_UNZIP_DOS_BIN, a / "UNZIP.EXE");
    t.file("a/AUTOEXEC.BAT", lines(kAutoexec));
    t.file("a/CONFIG.SYS", lines(config));
    t.file("a/COPYF.BAT", lines(copyfLines()));
    // The snapshot is taken once A: is complete, because insert("bootdisk") later restores the
    // floppy from it.
    fs::copy(a, t.dir("bootdisk"), fs::copy_options::recursive);

    // The program on the AV disks: it shows how it was started and leaves a mark.
    t.file("stage/DORMEK.EXE",
           "#!/bin/sh\necho \"DORMEK RAN [$COMSPEC] [$FENRU_DOS_PATH]\"; pwd > RAN.TXT\n# " +
               std::string(2000, 'p') + "\n");
    fs::permissions(stage / "DORMEK.EXE", fs::perms::owner_all, fs::perm_options::add);
    // With -0 the archive is stored uncompressed, so the 2000 filler bytes keep it a little above
    // 2 KB and cutting at 1K gives exactly three pieces.
    std::string zip = "cd '" + stage.string() + "' && zip -q -0 AV.ZIP DORMEK.EXE && '" +
                      FENRU_CARVE_BIN + "' /S AV.ZIP 1K >/dev/null";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    for (int i = 1; i <= 3; ++i) {
      const fs::path disk = t.dir("av" + std::to_string(i));
      const std::string piece = "AV.00" + std::to_string(i);
      fs::copy_file(stage / piece, disk / piece);
      // Each disk carries the running batch file too, so the path it was started from still exists
      // after a swap.
      fs::copy_file(a / "COPYF.BAT", disk / "COPYF.BAT");
    }
  }

  // Takes the floppy out of A: and puts another in.
  void insert(const std::string& disk) {
    const fs::path a = t.root() / "a";
    // Paths are collected first, since removing entries during a directory iteration leaves it
    // unspecified what the iterator still visits.
    std::vector<fs::path> old;
    for (const auto& e : fs::directory_iterator(a)) old.push_back(e.path());
    for (const auto& p : old) {
      fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
      fs::remove_all(p);
    }
    fs::copy(t.root() / disk, a, fs::copy_options::recursive);
  }

  // Runs the boot to the prompt; returns everything shown.
  std::string bootToThePrompt() {
    auto child = start({"/BOOT"}, t.dir("a"));
    // The checks here are EXPECT, not ASSERT, because the function returns a value.
    EXPECT_TRUE(child->waitFor("INSERT DISK AV001 AND THEN")) << child->output();
    EXPECT_TRUE(child->waitFor("Press any key")) << child->output();
    child->send(" ");  // still the boot disk: asked again
    EXPECT_TRUE(child->waitFor("INSERT DISK AV001 AND THEN")) << child->output();
    EXPECT_TRUE(child->waitFor("Press any key")) << child->output();
    for (int i = 1; i <= 3; ++i) {
      // The swap must be finished before the key goes out, as the batch tests A: right after
      // PAUSE. For i = 2 this inserts av2, waits for AV.002 to be copied and then for the request
      // for AV003; after i = 3 the boot disk is asked for.
      insert("av" + std::to_string(i));
      child->send("\r");
      const std::string next = i < 3 ? "INSERT DISK AV00" + std::to_string(i + 1) : "INSERT BOOT DISK";
      EXPECT_TRUE(child->waitFor("COPYING AV.00" + std::to_string(i) + " TO RAM DRIVE")) << child->output();
      EXPECT_TRUE(child->waitFor(next)) << child->output();
      EXPECT_TRUE(child->waitFor("Press any key")) << child->output();
    }
    insert("bootdisk");
    child->send("x");
    // This is the batch's last line, and the prompt after it shows that the interpreter stays open
    // with Z: current.
    EXPECT_TRUE(child->waitFor("THE REPORT FILE IS IN VOLATILE MEMORY")) << child->output();
    EXPECT_TRUE(child->waitFor("Z:\\>")) << child->output();
    child->send("EXIT\r");
    EXPECT_EQ(child->finish(), 0);
    return child->output();
  }

  void expectTheRamDriveReady(const std::string& shown) {
    const fs::path z = t.root() / "z";
    EXPECT_NE(shown.find("DORMEK RAN [Z:\\COMMAND.COM] [A:\\;Z:\\]"), std::string::npos) << shown;
    // The script on the disk saved its own pwd, which gives the host folder behind Z:.
    EXPECT_EQ(read(z / "RAN.TXT"), z.string() + "\n") << "DORMEK runs in the RAM drive";
    for (const char* name : {"COMMAND.COM", "COPYF.BAT", "CARVE.EXE", "UNZIP.EXE", "DORMEK.EXE"})
      EXPECT_TRUE(fs::exists(z / name)) << name;
    for (const char* name : {"AV.001", "AV.002", "AV.003", "AV.ZIP"}) EXPECT_FALSE(fs::exists(z / name)) << name;
    // These two searches cover the whole boot, so a failed command or a missing file in one of the
    // scripts fails the test even when the end result looks right.
    EXPECT_EQ(shown.find("Bad command"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("not found"), std::string::npos) << shown;
  }
};

TEST_F(BootDisk, Windows98ScriptsRunFromBootToTheProgram) {
  makeDisks(kConfig);
  std::string shown = bootToThePrompt();
  EXPECT_EQ(shown.find("CONFIG.SYS"), std::string::npos) << "no complaint about CONFIG.SYS: " << shown;
  expectTheRamDriveReady(shown);
}

TEST_F(BootDisk, MillenniumConfigWithoutTheDriverLine) {
  makeDisks({kConfig.begin() + 1, kConfig.end()});
  std::string shown = bootToThePrompt();
  EXPECT_EQ(shown.find("CONFIG.SYS"), std::string::npos) << shown;
  expectTheRamDriveReady(shown);
}

TEST_F(BootDisk, MissingDriverIsReportedAndTheBootGoesOn) {
  makeDisks(kConfig);
  fs::remove(t.root() / "a/HIMEM.SYS");
  // The snapshot has its own copy of the driver, which would otherwise return when the boot disk
  // is reinserted.
  fs::remove(t.root() / "bootdisk/HIMEM.SYS");
  t.file("a/CONFIG.SYS", lines({"DEVICE=HIMEM.SYS /TESTMEM:OFF", "FILES=20", "NOSUCH=1"}));
  std::string shown = bootToThePrompt();
  EXPECT_NE(shown.find("Bad or missing HIMEM.SYS"), std::string::npos) << shown;
  const auto unknown = shown.find("Unrecognized command in CONFIG.SYS");
  EXPECT_NE(unknown, std::string::npos) << shown;
  // Searching from the first message onward also fixes the order: the line number must follow it.
  // NOSUCH=1 is the third line, counted from 1.
  EXPECT_NE(shown.find("Error in CONFIG.SYS line 3", unknown), std::string::npos) << shown;
  expectTheRamDriveReady(shown);
}

#endif

}  // namespace
}  // namespace fenru::testing
