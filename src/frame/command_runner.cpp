/*
 * Runs DOS command lines through an interpreter in a pseudo-terminal tied to the program's
 * console. Both public ways in share run, which checks the line, finds the interpreter and
 * prepares the environment before it starts the child. A command that cannot be started is thrown
 * as a Failure, while one that ran reports its status.
 */
#include "frame/command_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "console/pty_runner.h"
#include "frame/open_file.h"

namespace fenru {

namespace {

constexpr std::size_t kMaxCommandLine = 124;

using enum FailureKind;
[[noreturn]] void fail(FailureKind kind) { throw Failure{kind}; }

bool isExecutableFile(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

CommandRunner::CommandRunner(Console& console, const Environment& env, Clock& clock,
                             const dos::DriveMap& drives, std::filesystem::path selfDir)
    : console_(console), env_(env), clock_(clock), drives_(drives), selfDir_(std::move(selfDir)) {}

void CommandRunner::settlePause() {
  // The first change may come at once, so six changes last between five and six ticks, about 275
  // to 330 ms. Testing for a different value, not a greater one, still works when the clock
  // returns to 0 at midnight.
  for (int changes = 0; changes < 6; ++changes) {
    double t1 = clock_.clockSeconds();
    while (clock_.clockSeconds() == t1)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a tick is 55 ms
  }
}

// A COMSPEC that is set but unusable gives nothing, with no fall back to the later choices; an
// empty one counts as unset.
std::optional<std::filesystem::path> CommandRunner::interpreter() const {
  if (auto comspec = env_.get("COMSPEC"); comspec && !comspec->empty()) {
    std::filesystem::path host;
    if ((*comspec)[0] == '/') {
      host = *comspec;
    } else {
      auto r = resolveName(drives_, *comspec);
      if (!r || !r->exists) return std::nullopt;
      host = r->host;
    }
    if (!isExecutableFile(host)) return std::nullopt;
    return host;
  }
  if (auto r = resolveName(drives_, "\\COMMAND.COM"); r && r->exists && isExecutableFile(r->host))
    return r->host;
  std::filesystem::path own = selfDir_ / "fenru-command";
  if (isExecutableFile(own)) return own;
  return std::nullopt;
}

int CommandRunner::runCommand(std::string_view line) { return run(line, false).status; }

CommandRunner::Outcome CommandRunner::runStoppable(std::string_view line) {
  return run(line, true);
}

CommandRunner::Outcome CommandRunner::run(std::string_view line, bool escStops) {
  if (line.size() > kMaxCommandLine) fail(kIllegalFunctionCall);
  auto interp = interpreter();
  if (!interp) fail(kIllegalFunctionCall);

  Environment childEnv = env_;
  childEnv.set("TERM", "dumb");
  // The screen is code page 437: keep outside programs to plain ASCII unless told otherwise.
  if (!childEnv.get("LC_ALL")) childEnv.set("LC_ALL", "C");
  // Typed keys stay the program's, so no command may stop to ask whether to replace a file.
  childEnv.unset("COPYCMD", true);
  // set matches the exact case, so without the unset above a "copycmd" entry would stay earlier in
  // the list and win a lookup that ignores case.
  childEnv.set("COPYCMD", "/Y");

  console_.present();
  ChildResult res = runInPseudoTerminal(console_, {interp->string(), "/C", std::string(line)},
                                        childEnv.toStrings(), std::filesystem::current_path(),
                                        escStops);
  console_.present();
  // A child that never started has no status to return; a shortage of memory or processes is told
  // apart from the other causes.
  if (!res.started)
    fail(res.error == ENOMEM || res.error == EAGAIN ? kOutOfMemory : kIllegalFunctionCall);
  return {res.status, res.stopped};
}

}  // namespace fenru
