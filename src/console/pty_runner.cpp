#include "console/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "dos/unique_fd.h"

namespace fenru {

namespace {

constexpr int kPresentEveryMs = 20;  // output is shown this often while it streams in
constexpr int kScriptedPollMs = 5;   // a key source with no descriptor is asked this often

// Typed bytes as the child's terminal expects them: its erase character is DEL.
std::string forChild(std::string bytes) {
  for (char& c : bytes)
    if (c == '\b') c = 0x7f;
  return bytes;
}

int exitStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return 0;
}

}  // namespace

ChildResult runInPseudoTerminal(Console& console, const std::vector<std::string>& argv,
                                const std::vector<std::string>& env,
                                const std::filesystem::path& cwd) {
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

  winsize ws{24, 80, 0, 0};  // the scroll area: row 25 stays the program's
  int masterFd = -1;
  const pid_t pid = ::forkpty(&masterFd, nullptr, nullptr, &ws);
  if (pid < 0) {
    result.error = errno;
    return result;
  }
  if (pid == 0) {
    int err = 0;
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) err = errno;
    if (err == 0) {
      ::execve(args[0], args.data(), envp.data());
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  UniqueFd master(masterFd);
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
  bool askKeys = true;  // false once the key source has closed for good
  std::string toChild;
  bool unshown = false;
  auto lastPresent = std::chrono::steady_clock::now();

  // Runs until every holder of the slave side has closed it: the child, and whatever it left
  // running in the background with the terminal still open.
  for (bool open = started; open;) {
    pollfd p[2] = {{master.get(), static_cast<short>(POLLIN | (toChild.empty() ? 0 : POLLOUT)), 0},
                   {keyFd, POLLIN, 0}};
    int timeout = keyFd >= 0 || !askKeys ? -1 : kScriptedPollMs;
    if (unshown) {
      const int since = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - lastPresent)
                                             .count());
      const int left = std::max(0, kPresentEveryMs - since);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    const int ready = ::poll(p, keyFd >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) break;

    if (askKeys && (keyFd < 0 || (ready > 0 && p[1].revents != 0))) {
      const std::string typed = keys.readChildInput(0);
      toChild += forChild(typed);
      if (typed.empty() && keyFd >= 0 && (p[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        askKeys = false;  // no more keys will come; keep waiting for the child alone
        keyFd = -1;
      }
    }
    if (!toChild.empty()) {
      const ssize_t n = ::write(master.get(), toChild.data(), toChild.size());
      if (n > 0) toChild.erase(0, static_cast<std::size_t>(n));
    }
    if (ready > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(master.get(), buf, sizeof buf);
        if (n > 0) {
          console.feedChildOutput(std::string_view(buf, static_cast<std::size_t>(n)));
          unshown = true;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        open = false;  // EIO (or end of file): nobody holds the terminal any more
        break;
      }
    }
    if (unshown && std::chrono::steady_clock::now() - lastPresent >=
                       std::chrono::milliseconds(kPresentEveryMs)) {
      console.present();
      lastPresent = std::chrono::steady_clock::now();
      unshown = false;
    }
  }

  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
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
