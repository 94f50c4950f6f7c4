/*
 * Splits the process environment into a host search path and a DOS environment, and joins them
 * again for the programs the shell starts. The two FENRU_ variables carry both paths through such
 * a program, so a nested interpreter gets back its parent's.
 */
#include "shell/session.h"

#include <sys/stat.h>

namespace fenru::shell {

Session Session::fromEnvironment(Environment env, dos::DriveMap drives, const dos::Location& cwd,
                                 std::filesystem::path selfExe) {
  Session s;
  s.drives = std::move(drives);
  s.cwd = dos::CurrentFolders(cwd);
  s.selfExe = std::move(selfExe);
  auto hostPath = env.get(kHostPathVariable);
  auto dosPath = env.get(kDosPathVariable);
  // The path left by a parent interpreter wins over PATH.
  s.hostPath = hostPath ? *hostPath : env.get("PATH").value_or("");
  env.unset(kHostPathVariable);
  env.unset(kDosPathVariable);
  env.unset("PATH");
  // A fresh interpreter has no DOS PATH: the host's folders are no DOS paths.
  if (hostPath && dosPath && !dosPath->empty()) env.set("PATH", *dosPath);
  s.env = std::move(env);
  return s;
}

std::filesystem::path Session::currentHost() const {
  dos::Location loc = cwd.current();
  auto host = dos::hostFolder(drives, loc);
  if (!host) return std::filesystem::current_path();
  struct stat st {};
  // A current folder that no longer exists on the host falls back to the root of its drive.
  if (!loc.dirs.empty() && (::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return *dos::hostFolder(drives, dos::Location{loc.drive, {}});
  return *host;
}

Environment Session::childEnvironment() const {
  Environment e = env;
  const std::string dos = dosPath();
  e.set("PATH", hostPath);
  e.set(kDosPathVariable, dos);
  e.set(kHostPathVariable, hostPath);
  return e;
}

}  // namespace fenru::shell
