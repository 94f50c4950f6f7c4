// fenru-command: the DOS command interpreter. /C runs one line, a file name runs a batch file,
// /BOOT starts the machine from A:, and nothing at all gives the prompt.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "dos/drive_map.h"
#include "dos/environment.h"
#include "shell/boot.h"
#include "shell/command_line.h"
#include "shell/interpreter.h"
#include "shell/messages.h"
#include "shell/session.h"

namespace fs = std::filesystem;

namespace {

fs::path selfExe() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path{} : exe;
}

std::string joined(int from, int argc, char** argv) {
  std::string line;
  for (int i = from; i < argc; ++i) {
    if (i > from) line.push_back(' ');
    line += argv[i];
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fenru;
  Environment env = Environment::fromProcess();
  dos::DriveMap drives = dos::DriveMap::fromEnvironment(env);
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  auto where = ec ? std::nullopt : dos::locate(drives, cwd);
  if (!where) {
    std::fprintf(stderr,
                 "fenru-command: the current folder %s is on no DOS drive; set "
                 "FENRU_DRIVE_<LETTER> (FENRU_DRIVE_C, or HOME for C:) to a folder that holds it\n",
                 cwd.c_str());
    return 2;
  }
  shell::Session session = shell::Session::fromEnvironment(std::move(env), std::move(drives),
                                                           *where, selfExe());
  shell::Interpreter interpreter(session);

  if (argc < 2) return interpreter.interactive();
  const std::string first = argv[1];
  if (first.size() >= 2 && first[0] == '/' && (first[1] == 'C' || first[1] == 'c')) {
    // "/C line" or "/Cline": the rest of the command line is the one line to run.
    std::string line = first.substr(2);
    if (argc > 2) line += (line.empty() ? "" : " ") + joined(2, argc, argv);
    // The caller learns how the command went: its ERRORLEVEL is the exit status.
    interpreter.runLine(line);
    return session.errorLevel;
  }
  if (shell::equalsIgnoreCase(first, "/BOOT")) return shell::boot(session, interpreter);
  if (shell::equalsIgnoreCase(first, "/P")) return interpreter.interactive();

  // A batch file: a DOS path, its extension optional.
  std::vector<std::string> params{first};
  for (int i = 2; i < argc; ++i) params.emplace_back(argv[i]);
  for (const std::string& name : {first, first + ".BAT"}) {
    auto r = session.resolve(name);
    if (r && r->exists && !r->isFolder) {
      interpreter.runBatch(r->host, std::move(params));
      return 0;
    }
  }
  return session.io.fail(shell::msg::kBadCommand);
}
