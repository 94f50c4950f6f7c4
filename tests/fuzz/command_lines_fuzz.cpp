// The interpreter's line parser and built-in commands, on arbitrary lines typed at the prompt,
// in a sandbox drive. Nothing outside the drives changes and no name DOS cannot hold is made.
#include "fuzz/shell_sandbox.h"
#include "shell/command_line.h"
#include "shell/interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  if (size > 2048) return -1;
  fuzz::ShellSandbox box;
  shell::Interpreter interp(box.session);
  fuzz::Input in(data, size);
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (int n = 0; n < 24 && !in.empty(); ++n) {
    const std::string line = in.until('\n');
    box.removeBatchFiles();
    interp.runLine(line);
    // The prompt shows a folder on a drive, whatever the lines did.
    const std::string prompt = interp.prompt();
    FUZZ_CHECK(prompt.size() >= 4 && prompt[1] == ':' && prompt[2] == '\\' && prompt.back() == '>',
               prompt + " after " + fuzz::shown(line));
  }
  box.check(input);
  return 0;
}
