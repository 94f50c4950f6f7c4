#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/session.h"
#include "shell/streams.h"

namespace fenru::shell {

// What a command asks of the batch file around it. Control flow is a value: GOTO, a batch
// started by its bare name and EXIT come back here, nothing throws.
struct Flow {
  enum Kind { Next, Goto, Chain, Exit } kind = Next;
  std::string label;                      // Goto
  std::filesystem::path batch;            // Chain: the batch file that replaces this one
  std::vector<std::string> params;        // Chain: %0 to %9
};

class Interpreter {
 public:
  explicit Interpreter(Session& s) : s_(s) {}

  // One line typed at the prompt or given after /C: variables expanded, then run.
  Flow runLine(std::string_view line);
  // Runs a batch file to its end; params[0] is the name as typed.
  Flow runBatch(const std::filesystem::path& host, std::vector<std::string> params);
  // The prompt: reads lines until EXIT or the end of input.
  int interactive();

  std::string prompt() const;  // "C:\AV>"

  struct BatchContext {
    std::vector<std::string> params;
  };

  // The commands that steer the interpreter: the built-in table runs them with the rest of
  // the line, verbatim; batch is null at the prompt.
  Flow runCall(std::string_view tail, const Streams& io, BatchContext* batch);
  Flow runExit(std::string_view tail, const Streams& io, BatchContext* batch);
  Flow runGoto(std::string_view tail, const Streams& io, BatchContext* batch);
  Flow runIf(std::string_view tail, const Streams& io, BatchContext* batch);
  Flow runLoadHigh(std::string_view tail, const Streams& io, BatchContext* batch);
  Flow runShift(std::string_view tail, const Streams& io, BatchContext* batch);

 private:
  Flow execute(std::string_view line, BatchContext* batch);
  Flow dispatch(std::string_view line, const Streams& io, BatchContext* batch);
  Flow runNested(const std::filesystem::path& host, std::vector<std::string> params);
  bool changeDrive(char letter, const Streams& io);

  Session& s_;
};

}  // namespace fenru::shell
