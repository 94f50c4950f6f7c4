#pragma once

#include <filesystem>
#include <string>

#include "dos/drive_map.h"
#include "dos/environment.h"
#include "dos/result.h"
#include "shell/streams.h"

namespace fenru::shell {

// Names of the variables that carry the two search paths through a host program to a nested
// interpreter: DOS programs see the DOS PATH, host programs the host's own PATH.
inline constexpr std::string_view kDosPathVariable = "FENRU_DOS_PATH";
inline constexpr std::string_view kHostPathVariable = "FENRU_HOST_PATH";

// Everything one interpreter run knows. main owns it and passes it down.
struct Session {
  dos::DriveMap drives;
  dos::CurrentFolders cwd;
  Environment env;                 // the DOS environment; its PATH entry is the DOS PATH
  std::string hostPath;            // where host programs are looked up (PATH of the host)
  std::filesystem::path selfExe;   // this interpreter: SYS copies it, stand-ins sit beside it
  Streams io;                      // the terminal
  bool echo = true;
  bool atPrompt = false;           // typing at the prompt (COPY asks before overwriting)
  int errorLevel = 0;

  // A session over the process environment: PATH becomes the host path, and the DOS PATH
  // comes back from FENRU_DOS_PATH when a parent interpreter left it there.
  static Session fromEnvironment(Environment env, dos::DriveMap drives, const dos::Location& cwd,
                                 std::filesystem::path selfExe);

  Result<dos::Resolved> resolve(std::string_view dosPath) const {
    return dos::resolve(drives, cwd, dosPath);
  }
  std::filesystem::path currentHost() const;   // host folder of the current drive's folder
  std::string dosPath() const { return env.get("PATH").value_or(""); }
  // The environment a host program gets: the DOS one, with PATH the host's and both paths kept.
  Environment childEnvironment() const;
};

}  // namespace fenru::shell
