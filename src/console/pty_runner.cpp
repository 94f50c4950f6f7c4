#include "console/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "dos/unique_fd.h"

namespace fenru {

namespace {

constexpr int kPresentEveryMs = 20;  // output is shown this often while it streams in
constexpr int kScriptedPollMs = 5;   // a key source with no descriptor is asked this often
constexpr int kEndCheckMs = 20;      // without a descriptor for the child's end, looked at this often

int exitStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return 0;
}

// The child and its process group, ended if the run is left before the child was reaped (the
// terminal gone): a hang-up first, then, for one that ignores it, a kill.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGHUP);
    ::kill(-pid_, SIGCONT);
    int st = 0;
    for (int waited = 0; waited < kHangUpGraceMs; waited += 10) {
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        ::kill(-pid_, SIGKILL);  // what it left behind in its group
        return;
      }
      ::poll(nullptr, 0, 10);
    }
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  void reaped() { pid_ = -1; }

 private:
  static constexpr int kHangUpGraceMs = 300;
  pid_t pid_;
};

// A descriptor that turns readable when the child ends; -1 where the system has none.
int childEndFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// What sits unread in the terminal's input, as raw bytes: out of line editing, the line being
// typed included (erased characters are gone already). VMIN and VTIME 0 make the read return at
// once; O_NONBLOCK would be shared with the child's descriptors.
std::string takeUnread(int slaveFd) {
  termios t{};
  if (::tcgetattr(slaveFd, &t) != 0) return "";
  ::cfmakeraw(&t);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(slaveFd, TCSANOW, &t);
  std::string bytes;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(slaveFd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return bytes;
  }
}

}  // namespace

ChildResult runInPseudoTerminal(Console& console, const std::vector<std::string>& argv,
                                const std::vector<std::string>& env,
                                const std::filesystem::path& cwd, bool escStops) {
  ChildResult result;
  if (argv.empty()) {
    result.error = ENOENT;
    return result;
  }
  // Everything the child needs is built before fork: after it, only async-signal-safe calls.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string dir = cwd.string();

  // The child reports a failed chdir or exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  UniqueFd reportRead(report[0]), reportWrite(report[1]);

  // Both sides stay here: the far one so that what the child leaves unread can be taken back
  // once it has ended, before the terminal goes.
  winsize ws{24, 80, 0, 0};  // the scroll area: row 25 stays the program's
  int masterFd = -1, slaveFd = -1;
  if (::openpty(&masterFd, &slaveFd, nullptr, nullptr, &ws) != 0) {
    result.error = errno;
    return result;
  }
  UniqueFd master(masterFd), slave(slaveFd);
  ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(slave.get(), F_SETFD, FD_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.error = errno;
    return result;
  }
  if (pid == 0) {
    int err = 0;
    if (::setsid() < 0 || ::ioctl(slaveFd, TIOCSCTTY, 0) != 0) err = errno;
    for (int fd = 0; err == 0 && fd <= 2; ++fd)
      if (::dup2(slaveFd, fd) < 0) err = errno;  // dup2 clears close-on-exec on 0-2
    if (err == 0 && !dir.empty() && ::chdir(dir.c_str()) != 0) err = errno;
    if (err == 0) {
      ::execve(args[0], args.data(), envp.data());
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ChildGuard guard(pid);
  UniqueFd childEnd(childEndFd(pid));
  reportWrite.reset();

  int startError = 0;
  ssize_t got;
  while ((got = ::read(reportRead.get(), &startError, sizeof startError)) < 0 && errno == EINTR) {
  }
  const bool started = got != static_cast<ssize_t>(sizeof startError);
  reportRead.reset();

  ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  KeySource& keys = console.keys();
  int keyFd = keys.pollFd();
  bool askKeys = true;  // false once the child has ended
  std::string toChild;
  bool unshown = false;
  auto lastPresent = std::chrono::steady_clock::now();
  int st = 0;
  bool childRunning = true;

  auto readOutput = [&]() {  // false once nobody holds the terminal any more
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(master.get(), buf, sizeof buf);
      if (n > 0) {
        console.feedChildOutput(std::string_view(buf, static_cast<std::size_t>(n)));
        unshown = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && errno == EAGAIN;  // EIO (or end of file): every holder has closed it
    }
  };

  // Runs until the child has ended and every holder of the far side has closed it: whatever
  // the child left running in the background with the terminal still open too.
  for (bool open = started; open;) {
    pollfd p[3] = {{master.get(), static_cast<short>(POLLIN | (toChild.empty() ? 0 : POLLOUT)), 0},
                   {childEnd.get(), POLLIN, 0},
                   {askKeys ? keyFd : -1, POLLIN, 0}};
    int timeout = keyFd >= 0 || !askKeys ? -1 : kScriptedPollMs;
    if (childRunning && childEnd.get() < 0) timeout = timeout < 0 ? kEndCheckMs
                                                                  : std::min(timeout, kEndCheckMs);
    if (unshown) {
      const int since = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - lastPresent)
                                             .count());
      const int left = std::max(0, kPresentEveryMs - since);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    const int ready = ::poll(p, 3, timeout);
    if (ready < 0 && errno != EINTR) break;

    if (askKeys && (keyFd < 0 || (ready > 0 && p[2].revents != 0))) {
      std::string typed = keys.readChildInput(0);  // TerminalGone: the guard ends the child
      if (escStops) {
        for (char& c : typed) {
          if (c != '\x1b') continue;
          c = '\x03';  // the terminal makes it SIGINT for the child
          result.stopped = true;
        }
      }
      toChild += typed;
    }
    if (!toChild.empty() && childRunning) {
      const ssize_t n = ::write(master.get(), toChild.data(), toChild.size());
      if (n > 0) toChild.erase(0, static_cast<std::size_t>(n));
    }
    if (ready > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) open = readOutput();

    if (childRunning && ::waitpid(pid, &st, WNOHANG) == pid) {
      childRunning = false;
      askKeys = false;  // keys typed from now on wait for the program
      guard.reaped();
      childEnd.reset();
      if (open) open = readOutput();  // its last words first
      // What it did not read is the program's again, in the order typed.
      keys.unreadChildInput(takeUnread(slave.get()) + toChild);
      toChild.clear();
      slave.reset();
    }
    if (unshown && std::chrono::steady_clock::now() - lastPresent >=
                       std::chrono::milliseconds(kPresentEveryMs)) {
      console.present();
      lastPresent = std::chrono::steady_clock::now();
      unshown = false;
    }
  }

  if (childRunning) {
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    guard.reaped();
  }
  console.endChildOutput();
  // Silent children paint nothing: the screen the user sees stays as it was.
  if (unshown) console.present();
  result.started = started;
  result.error = started ? 0 : startError;
  result.status = exitStatus(st);
  return result;
}

}  // namespace fenru
