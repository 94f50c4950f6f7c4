// The batch file reader and the batch runner, in a sandbox drive. Lines and labels are read
// as DOS reads them; a batch that cannot loop for ever is run, and nothing outside the drives
// changes.
#include <cctype>
#include <vector>

#include "fuzz/shell_sandbox.h"
#include "shell/batch_file.h"
#include "shell/interpreter.h"

namespace {

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// True when the batch cannot run for ever: no CALL, no way to run itself or to make another
// batch file, no variable that could spell either, and every GOTO before every label so that
// each jump goes forward.
bool endsSurely(const std::string& text, const fenru::shell::BatchFile& b) {
  const std::string u = upper(text);
  for (const char* banned : {"CALL", "FUZZ", "%", "?", "*", ".BA"})
    if (u.find(banned) != std::string::npos) return false;
  std::size_t lastGoto = 0;
  bool anyGoto = false;
  for (std::size_t i = 0; i < b.lines().size(); ++i)
    if (upper(b.lines()[i]).find("GOTO") != std::string::npos) anyGoto = true, lastGoto = i;
  if (!anyGoto) return true;
  for (std::size_t i = 0; i <= lastGoto; ++i)
    if (fenru::shell::BatchFile::isLabel(b.lines()[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  if (size > 4096) return -1;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const shell::BatchFile b = shell::BatchFile::fromText(text);

  // Lines: the text up to a Ctrl-Z, cut at LF, one CR before it dropped.
  const std::string used = text.substr(0, text.find('\x1a'));
  std::vector<std::string> expected;
  for (std::size_t from = 0; from < used.size();) {
    std::size_t lf = std::min(used.find('\n', from), used.size());
    std::string line = used.substr(from, lf - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    expected.push_back(line);
    from = lf + 1;
  }
  FUZZ_CHECK(b.lines() == expected, fuzz::shown(text));
  for (const auto& line : b.lines()) {
    // A label found by its own name leads to the line after the first label of that name.
    if (shell::BatchFile::isLabel(line)) {
      const std::size_t colon = line.find(':');
      auto at = b.findLabel(line.substr(colon + 1));
      if (at) {
        FUZZ_CHECK(*at >= 1 && *at <= b.lines().size() && shell::BatchFile::isLabel(b.lines()[*at - 1]),
                   fuzz::shown(text));
      }
    }
  }

  if (!endsSurely(text, b)) return 0;
  fuzz::ShellSandbox box;
  fuzz::writeFile(box.c / "FUZZ.BAT", text);
  shell::Interpreter interp(box.session);
  interp.runBatch(box.c / "FUZZ.BAT", {"FUZZ"});
  box.check(text);
  return 0;
}
