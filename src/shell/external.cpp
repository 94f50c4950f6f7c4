/*
 * Turns a typed command word into a program on disk and runs it as a child process. findProgram
 * searches the word's own folder, then the DOS PATH folders, then the host search path. Its
 * Program goes to runHostProgram, which expands the command tail, builds the argument and
 * environment arrays, spawns the child and waits for it. runHostProgram does not look at isBatch,
 * so telling batch files apart is left to the caller. Nothing is kept between calls: drives, paths
 * and environment are read from the Session each time.
 */
#include "shell/external.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "dos/folder_listing.h"
#include "dos/wildcard.h"
#include "shell/command_line.h"
#include "shell/file_helpers.h"
#include "shell/messages.h"

namespace fenru::shell {

namespace {

// The order is the precedence within one folder: with EDIT.COM and EDIT.BAT side by side, EDIT
// finds the COM file.
constexpr std::array<std::string_view, 3> kProgramExtensions{"COM", "EXE", "BAT"};
// Names that must never reach a host program of the same name.
constexpr std::string_view kOwnToolOnly = "unrar";

// The regular-file test is needed because folders normally carry the execute bit too and would
// pass access() alone. stat follows links, so a link to a program counts.
bool isExecutable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<Program> findInFolder(const Session& s, const dos::Location& folder,
                                    std::string_view name) {
  auto host = dos::hostFolder(s.drives, folder);
  if (!host || !isFolder(*host)) return std::nullopt;
  // The matched entry may be a folder that merely has a program's name. Answering nullopt for it
  // lets the extension loop below go on to the next candidate.
  auto found = [&](const std::string& entry, bool batch) -> std::optional<Program> {
    const fs::path p = *host / entry;
    if (!isFile(p)) return std::nullopt;
    return Program{p, batch, dosPathOf(folder, entry)};
  };
  // The extension starts at the first dot, so A.B.EXE has the extension B.EXE, which is not in the
  // table, and finds nothing.
  std::size_t dot = name.find('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot + 1);
    bool known = false;
    for (auto e : kProgramExtensions) known = known || equalsIgnoreCase(e, ext);
    if (!known) return std::nullopt;
    if (auto entry = dos::findEntry(*host, name)) return found(*entry, equalsIgnoreCase(ext, "BAT"));
    return std::nullopt;
  }
  for (auto ext : kProgramExtensions) {
    std::string candidate = std::string(name) + "." + std::string(ext);
    if (auto entry = dos::findEntry(*host, candidate))
      if (auto p = found(*entry, ext == "BAT")) return p;
  }
  return std::nullopt;
}

// Directory order outranks spelling: both spellings are tried in one directory before the next is
// looked at, so GIT can find git in an early entry ahead of GIT in a later one.
std::optional<Program> findOnHost(const Session& s, std::string_view word) {
  if (equalsIgnoreCase(word, kOwnToolOnly)) {
    fs::path beside = s.selfExe.parent_path() / std::string(kOwnToolOnly);
    if (isExecutable(beside)) return Program{beside, false, std::string(word)};
    return std::nullopt;
  }
  const std::string asWritten(word);
  std::string lower = asWritten;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view path = s.hostPath;
  while (!path.empty()) {
    std::size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    // Cuts the entry just read off the front. For /bin:/usr/bin the first round leaves /usr/bin,
    // and the second finds no colon and leaves an empty view, which ends the loop.
    path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
    if (dir.empty() || dir[0] != '/') continue;  // a relative entry would depend on the folder
    for (const auto& name : {asWritten, lower}) {
      fs::path p = fs::path(dir) / name;
      if (isExecutable(p)) return Program{p, false, asWritten};
    }
  }
  return std::nullopt;
}

}  // namespace

// A word that does not resolve, names a bare folder or is the NUL device ends the search at once,
// with no fallback to the PATH.
std::optional<Program> findProgram(const Session& s, std::string_view word) {
  if (word.empty() || dos::hasWildcards(word)) return std::nullopt;
  const bool hasPath = word.find_first_of(":\\/") != std::string_view::npos;
  auto r = s.resolve(word);
  if (!r) return std::nullopt;
  if (r->name.empty() || r->isNulDevice) return std::nullopt;
  // Without a path in the word, r->folder is the folder the session resolves bare names in, so
  // this one call serves both kinds of word.
  if (auto p = findInFolder(s, r->folder, r->name)) return p;
  if (hasPath) return std::nullopt;
  const std::string dosPath = s.dosPath();
  std::string_view path = dosPath;
  while (!path.empty()) {
    std::size_t semi = path.find(';');
    std::string entry = trimBlanks(path.substr(0, semi));
    path = semi == std::string_view::npos ? std::string_view{} : path.substr(semi + 1);
    if (entry.empty()) continue;
    auto folder = s.resolve(entry);
    // A PATH entry that names no existing folder is passed over, and the later entries still get
    // their turn.
    if (!folder || !folder->exists || !folder->isFolder) continue;
    if (auto p = findInFolder(s, folderOf(*folder), r->name)) return p;
  }
  // A dot marks the word as a DOS file name, so FOO.EXE is not looked for among the host's
  // programs.
  if (word.find('.') != std::string_view::npos) return std::nullopt;
  return findOnHost(s, word);
}

std::vector<std::string> programArguments(const Session& s, std::string_view tail) {
  std::vector<std::string> out;
  for (auto& arg : splitProgramArgs(tail)) {
    // Switches are the program's own business, whatever characters they hold.
    if (!dos::hasWildcards(arg) || arg[0] == '/' || arg[0] == '-') {
      out.push_back(std::move(arg));
      continue;
    }
    auto r = s.resolve(arg);
    // Wildcards are expanded in the last part of a path only. An argument with them just in a
    // folder part is passed on as written.
    if (!r || !dos::hasWildcards(r->name)) {
      out.push_back(std::move(arg));
      continue;
    }
    auto matches = dos::matchEntries(*dos::hostFolder(s.drives, r->folder), r->name, {});
    if (matches.empty()) {
      out.push_back(std::move(arg));
      continue;
    }
    const std::string prefix = typedPrefix(arg);
    for (const auto& m : matches) out.push_back(prefix + m.name);
  }
  return out;
}

Result<int> runHostProgram(const Session& s, const Program& p, std::string_view tail,
                           const Streams& io) {
  if (!isExecutable(p.host)) return Error{std::string(msg::kCannotExecute) + " " + p.shown};
  std::vector<std::string> args = programArguments(s, tail);
  // argv and envp hold bare pointers into argv0, args and envStrings. Those must be complete
  // before the pointers are taken, and must stay unchanged until posix_spawn returns, since a
  // reallocation would leave the pointers dangling.
  std::vector<char*> argv;
  std::string argv0 = p.host.string();
  argv.push_back(argv0.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = s.childEnvironment().toStrings();
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string cwd = s.currentHost().string();
  // The folder change happens in the child, so the interpreter's own working directory stays as it
  // is.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The streams of the command (its redirections) become the child's 0, 1 and 2.
  const int fds[3] = {io.in, io.out, io.err};
  for (int target = 0; target < 3; ++target)
    if (fds[target] != target) posix_spawn_file_actions_adddup2(&actions, fds[target], target);
  // As system() does: Ctrl-C and Ctrl-\ on the terminal are the program's, which may take
  // them as a request to finish (the scanner writes its report); the interpreter waits for it
  // instead of dying first and leaving it without its terminal.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // The interpreter ignores both signals before it spawns, and an ignored signal stays ignored
  // across exec. Without this reset the child would start out deaf to Ctrl-C.
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  // Ignoring starts before the spawn, so there is no moment when the child runs and Ctrl-C could
  // still end the interpreter. The old actions are saved and put back after the wait.
  struct sigaction ignore {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, p.host.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  int status = 0;
  bool waited = rc == 0;
  // A signal handler can interrupt the wait while the child still runs, so EINTR tries again.
  // Another error means no status can be had.
  while (waited && ::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) waited = false;
  }
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  // posix_spawn returns its error number instead of setting errno. The test comes after the signal
  // actions are restored, so a failed start leaves them as they were too.
  if (rc != 0) return Error{std::string(msg::kCannotExecute) + " " + p.shown};
  if (!waited) return 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell convention for a child ended by a signal: SIGINT is 2, so the result is 130.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace fenru::shell
