/*
 * Checks that drive A holds the system files, sets the session to its root, then works through the
 * two startup files before handing over to the prompt. The session is changed only after the check
 * has passed. CONFIG.SYS is merely read and its messages shown, while AUTOEXEC.BAT is run by the
 * interpreter.
 */
#include "shell/boot.h"

#include <fcntl.h>
#include <unistd.h>

#include "shell/config_sys.h"
#include "shell/file_helpers.h"
#include "shell/messages.h"

namespace fenru::shell {

namespace {

// A file that cannot be opened gives empty text, the same as an empty file.
std::string readWhole(const fs::path& p) {
  std::string text;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

std::optional<fs::path> bootFile(const fs::path& root, std::string_view name) {
  auto entry = dos::findEntry(root, name);
  if (!entry || !isFile(root / *entry)) return std::nullopt;
  return root / *entry;
}

}  // namespace

int boot(Session& s, Interpreter& interpreter) {
  const dos::Location bootRoot{'A', {}};
  const bool present = s.drives.exists('A');
  const fs::path root = present ? *s.drives.root('A') : fs::path{};
  if (!present || !bootFile(root, "IO.SYS") || !bootFile(root, "COMMAND.COM")) {
    // A real machine would wait for another disk; here the boot simply ends.
    return s.io.fail(msg::kNonSystemDisk);
  }
  s.cwd.drive = 'A';
  s.cwd.set(bootRoot);
  s.env.unset("COMSPEC");
  s.env.set("COMSPEC", "A:\\COMMAND.COM");

  if (auto config = bootFile(root, "CONFIG.SYS")) {
    // Driver paths are resolved against this separate set of current folders, starting at the root
    // of A, rather than against the session's own.
    const dos::CurrentFolders at(bootRoot);
    ConfigSys c = readConfigSys(readWhole(*config), [&](std::string_view path) {
      auto r = dos::resolve(s.drives, at, path);
      return r && r->exists && isFile(r->host);
    });
    for (const auto& m : c.messages) s.io.error(m);
  }
  if (auto autoexec = bootFile(root, "AUTOEXEC.BAT")) {
    Flow f = interpreter.runBatch(*autoexec, {"A:\\AUTOEXEC.BAT"});
    // EXIT in the startup batch ends the session with status 0, without a prompt.
    if (f.kind == Flow::Exit) return 0;
  }
  return interpreter.interactive();
}

}  // namespace fenru::shell
