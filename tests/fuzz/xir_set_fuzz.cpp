// XIR.SET read as the data update reads it, on arbitrary bytes. Every entry it accepts gives
// exactly its own COPY line: the interpreter reads that line as COPY with the entry and
// C:\TEMPA and nothing else, the entry names a file in the current folder, and running the
// line copies that one file into C:\TEMPA.
#include <string>
#include <vector>

#include "fuzz/shell_sandbox.h"
#include "outside/update_commands.h"
#include "shell/builtins.h"
#include "shell/command_line.h"
#include "shell/interpreter.h"
#include "support/program_fixture.h"
#include "update/list_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  if (size > 8 * 1024) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> accepted;
  {
    testing::ProgramFixture fx;
    fx.write("XIR.SET", bytes);
    OpenFile& files = fx.program().file;
    try {
      files.openForReading("XIR.SET");
      for (int n = 0; n < 1000; ++n) {
        std::string entry = files.readItem();
        if (entry.size() < 5) break;
        if (isPlainListEntry(entry)) accepted.push_back(entry);
        if (files.atEndOfFile()) break;
      }
    } catch (const Failure&) {
    }
    files.closeAllFiles();
  }

  for (const std::string& entry : accepted) {
    const std::string line = saveCommand(entry);
    FUZZ_CHECK(line == "COPY " + entry + " C:\\TEMPA" && line.size() <= kMaxCommandLine,
               fuzz::shown(line));
    FUZZ_CHECK(shell::expandVariables(line, Environment{}, nullptr) == line, fuzz::shown(line));
    auto split = shell::splitRedirections(line);
    FUZZ_CHECK(split && split->redirections.empty() && split->rest == line, fuzz::shown(line));
    const shell::CommandWord cw = shell::splitCommandWord(line, shell::isInternal);
    FUZZ_CHECK(cw.word == "COPY" && cw.maybeInternal, fuzz::shown(line));
    FUZZ_CHECK(shell::splitArgs(cw.tail, true) == (std::vector<std::string>{entry, "C:\\TEMPA"}),
               fuzz::shown(line));

    // An entry naming the temporary folder itself copies that folder onto itself; it is
    // read as above, but there is no one file to follow.
    if (dos::upperCase(entry) == "TEMPA") continue;
    fuzz::ShellSandbox box;
    auto r = box.session.resolve(entry);
    FUZZ_CHECK(r && r->drive == 'C' && r->folder.dirs.empty() &&
                   dos::upperCase(r->name) == dos::upperCase(entry) &&
                   !r->isNulDevice,
               fuzz::shown(entry));
    fuzz::fs::create_directory(box.c / "TEMPA");
    const std::string content = "database " + entry;
    fuzz::writeFile(box.c / dos::newDosName(entry), content);
    shell::Interpreter interp(box.session);
    interp.runLine(line);
    std::size_t inTemp = 0;
    for (const auto& e : fuzz::fs::directory_iterator(box.c / "TEMPA")) {
      ++inTemp;
      FUZZ_CHECK(dos::upperCase(e.path().filename().string()) == dos::upperCase(entry) &&
                     fuzz::readFile(e.path()) == content,
                 fuzz::shown(entry) + " copied as " + e.path().filename().string());
    }
    FUZZ_CHECK(inTemp == 1, fuzz::shown(line) + " copied " + std::to_string(inTemp) + " files");
    box.check(line);
  }
  return 0;
}
