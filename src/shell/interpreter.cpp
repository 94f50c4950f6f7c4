/*
 * Turns one line of DOS command text into an action, whether it was typed, given after /C or read
 * from a batch file. Variables are expanded first, then execute takes off a leading @ and opens
 * the redirections, and dispatch picks a drive change, a built-in, a batch file or a host program.
 * IF, CALL and LOADHIGH can hand the rest of their line back to dispatch, so they nest. What a
 * command wants of the batch around it travels back as a Flow to runNested, the loop that acts on
 * GOTO and chaining.
 */
#include "shell/interpreter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <tuple>

#include "dos/wildcard.h"
#include "dos/folder_listing.h"
#include "shell/batch_file.h"
#include "shell/builtins.h"
#include "shell/command_line.h"
#include "shell/external.h"
#include "shell/file_helpers.h"
#include "shell/messages.h"

namespace fenru::shell {

namespace {

constexpr char kCtrlZ = 0x1A;

std::string_view skipDelimiters(std::string_view s) {
  while (!s.empty() && isDelimiter(s.front())) s.remove_prefix(1);
  return s;
}

// The first word of s and what follows it (from the delimiter on).
std::pair<std::string, std::string_view> firstWord(std::string_view s) {
  s = skipDelimiters(s);
  std::size_t end = 0;
  while (end < s.size() && !isDelimiter(s[end])) ++end;
  // The word is a copy, but the remainder is a view into the caller's text, so that text has to
  // outlive it.
  return {std::string(s.substr(0, end)), s.substr(end)};
}

// The files of a line's redirections, open for the one command; closed when it is done.
class RedirectedStreams {
 public:
  // Starts as a copy of the base streams; open() then swaps in or out, while err stays the base's.
  // A second redirection of the same direction wins, and the earlier file stays open until the
  // destructor.
  RedirectedStreams(const Streams& base) : io_(base) {}
  ~RedirectedStreams() {
    for (int fd : opened_) ::close(fd);
  }
  RedirectedStreams(const RedirectedStreams&) = delete;
  RedirectedStreams& operator=(const RedirectedStreams&) = delete;

  const Streams& io() const { return io_; }
  bool outputRedirected() const { return outputRedirected_; }

  // Opens one redirection; a message when the file cannot be had.
  Result<void> open(const Session& s, const Redirection& r) {
    auto res = s.resolve(r.file);
    if (!res) return Error{r.kind == Redirection::Input ? std::string(msg::kFileNotFound) : res.error().message};
    int fd = -1;
    if (res->isNulDevice) {
      fd = ::open("/dev/null", (r.kind == Redirection::Input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    } else if (r.kind == Redirection::Input) {
      if (!res->exists || !isFile(res->host)) return Error{std::string(msg::kFileNotFound)};
      fd = ::open(res->host.c_str(), O_RDONLY | O_CLOEXEC);
    } else {
      // Output needs one plain file name: a bare folder path, a wildcard or an existing folder is
      // refused before the open.
      if (res->name.empty() || dos::hasWildcards(res->name) || (res->exists && res->isFolder))
        return Error{std::string(msg::kFileCreationError)};
      fs::path host = res->exists ? res->host : res->host.parent_path() / dos::newDosName(res->name);
      if (res->exists && (isReadOnly(host) || !dos::staysInDrive(s.drives, res->drive, host)))
        return Error{std::string(msg::kAccessDenied)};
      // Append asks for O_RDWR because the last byte is read back below; O_TRUNC is left out so
      // the old content stays.
      int flags = O_CLOEXEC | O_CREAT | (r.kind == Redirection::Append ? O_RDWR : O_WRONLY | O_TRUNC);
      fd = ::open(host.c_str(), flags, 0666);
      if (fd >= 0 && r.kind == Redirection::Append) {
        // >> writes over a Ctrl-Z that ends the file.
        off_t end = ::lseek(fd, 0, SEEK_END);
        char last = 0;
        // A 10-byte file ending in 0x1A is read at offset 9, cut to 9 bytes and written on from
        // there. When the test or the cut fails, the offset stays at the end set by the first
        // lseek.
        if (end > 0 && ::pread(fd, &last, 1, end - 1) == 1 && last == kCtrlZ &&
            ::ftruncate(fd, end - 1) == 0)
          ::lseek(fd, 0, SEEK_END);
      }
    }
    if (fd < 0) return Error{std::string(r.kind == Redirection::Input ? msg::kFileNotFound : msg::kFileCreationError)};
    opened_.push_back(fd);
    if (r.kind == Redirection::Input) {
      io_.in = fd;
    } else {
      io_.out = fd;
      outputRedirected_ = true;
    }
    return {};
  }

 private:
  Streams io_;
  std::vector<int> opened_;
  bool outputRedirected_ = false;
};

}  // namespace

std::string Interpreter::prompt() const {
  // If the current folder is gone from the host, the prompt shows the drive's root. loc is a copy,
  // so the session keeps its folder.
  dos::Location loc = s_.cwd.current();
  auto host = dos::hostFolder(s_.drives, loc);
  if (!loc.dirs.empty() && (!host || !isFolder(*host))) loc.dirs.clear();
  return loc.text() + ">";
}

Flow Interpreter::runLine(std::string_view line) {
  if (BatchFile::isLabel(line)) return {};
  // A null batch marks a line from outside a batch file, which makes GOTO and SHIFT do nothing.
  // The expanded text is a temporary that lives until execute has returned, long enough for the
  // views taken of it.
  return execute(expandVariables(line, s_.env, nullptr), nullptr);
}

int Interpreter::interactive() {
  for (;;) {
    if (s_.echo) s_.io.write("\r\n" + prompt());
    auto line = readLine(s_.io.in);
    if (!line) return 0;
    s_.atPrompt = true;
    Flow f = runLine(*line);
    s_.atPrompt = false;
    if (f.kind == Flow::Exit) return 0;
  }
}

Flow Interpreter::runBatch(const fs::path& host, std::vector<std::string> params) {
  // A batch run from the prompt or /C gives the echo state back when it ends.
  const bool echo = s_.echo, atPrompt = s_.atPrompt;
  s_.atPrompt = false;
  Flow f = runNested(host, std::move(params));
  s_.echo = echo;
  s_.atPrompt = atPrompt;
  return f.kind == Flow::Exit ? f : Flow{};
}

Flow Interpreter::runNested(const fs::path& first, std::vector<std::string> params) {
  fs::path host = first;
  // Each turn of this loop runs one batch file. A chained batch replaces host and params and
  // starts a new turn instead of a nested call, so a long chain does not deepen the stack.
  for (;;) {
    auto file = BatchFile::load(host);
    if (!file) {
      s_.io.error(file.error().message);
      return {};
    }
    BatchContext ctx{std::move(params)};
    const auto& lines = file->lines();
    std::size_t next = 0;
    bool chained = false;
    while (next < lines.size()) {
      // next moves on before the line runs, so a GOTO can simply overwrite it.
      const std::string& raw = lines[next++];
      if (BatchFile::isLabel(raw)) continue;
      std::string line = expandVariables(raw, s_.env, &ctx.params);
      // The limit applies after expansion, so a long variable value can cut off the end of the
      // command.
      if (line.size() > kBatchLineLimit) line.resize(kBatchLineLimit);
      std::string_view shown = line;
      while (!shown.empty() && (shown.front() == ' ' || shown.front() == '\t')) shown.remove_prefix(1);
      if (s_.echo && !shown.empty() && shown.front() != '@')
        s_.io.write("\r\n" + prompt() + line + "\r\n");
      Flow f = execute(line, &ctx);
      if (f.kind == Flow::Exit) return f;
      if (f.kind == Flow::Goto) {
        auto at = file->findLabel(f.label);
        if (!at) {
          s_.io.error(msg::kLabelNotFound);
          return {};
        }
        next = *at;
      } else if (f.kind == Flow::Chain) {
        host = f.batch;
        params = std::move(f.params);
        chained = true;
        break;
      }
    }
    if (!chained) return {};
  }
}

Flow Interpreter::execute(std::string_view line, BatchContext* batch) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.empty() && line.front() == '@') line.remove_prefix(1);
  auto split = splitRedirections(line);
  if (!split) {
    s_.io.error(msg::kSyntaxError);
    return {};
  }
  RedirectedStreams streams(s_.io);
  // Every file is opened before the command runs, so it exists even when the command fails.
  for (const auto& r : split->redirections) {
    // The first redirection that fails stops the line before the command runs; files opened
    // earlier in the same line may already have been created or emptied.
    if (auto opened = streams.open(s_, r); !opened) {
      s_.io.error(opened.error().message);
      return {};
    }
  }
  // streams closes its files when this returns, so a batch chained from here runs without them.
  return dispatch(split->rest, streams.io(), batch);
}

bool Interpreter::changeDrive(char letter, const Streams& io) {
  if (!s_.drives.exists(letter)) {
    io.error(msg::kInvalidDrive);
    return false;
  }
  // Clearing bit 0x20 turns an ASCII lower-case letter into upper case: 'c' (0x63) becomes 'C'
  // (0x43).
  s_.cwd.drive = static_cast<char>(letter & ~0x20);
  return true;
}

Flow Interpreter::dispatch(std::string_view line, const Streams& io, BatchContext* batch) {
  line = skipDelimiters(line);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return {};
  const std::string trimmed = trimBlanks(line);
  if (trimmed.size() == 2 && trimmed[1] == ':' &&
      ((trimmed[0] >= 'A' && trimmed[0] <= 'Z') || (trimmed[0] >= 'a' && trimmed[0] <= 'z'))) {
    changeDrive(trimmed[0], io);
    return {};
  }
  CommandWord cw = splitCommandWord(line, isInternal);
  if (const Builtin* b = cw.maybeInternal ? findBuiltin(cw.word) : nullptr) {
    // Commands with a flow handler get the tail unparsed and may steer the batch; the others run
    // only if parseTail accepts the tail.
    if (b->flow) return (this->*b->flow)(cw.tail, io, batch);
    if (auto args = parseTail(b->contract, cw.tail, io)) b->run(s_, *args, io);
    return {};
  }
  auto program = findProgram(s_, cw.word);
  if (!program) {
    io.error(msg::kBadCommand);
    return {};
  }
  if (program->isBatch) {
    std::vector<std::string> params{cw.word};
    for (auto& a : splitArgs(cw.tail)) params.push_back(std::move(a));
    // Inside a batch the new one takes over by way of a Flow, and control does not come back to
    // the old one. CALL is what nests.
    if (batch) return {Flow::Chain, {}, program->host, std::move(params)};
    return runBatch(program->host, std::move(params));
  }
  auto status = runHostProgram(s_, *program, cw.tail, io);
  if (!status) {
    io.error(status.error().message);
    return {};
  }
  s_.errorLevel = *status;
  return {};
}

Flow Interpreter::runExit(std::string_view, const Streams&, BatchContext*) { return {Flow::Exit}; }

Flow Interpreter::runGoto(std::string_view tail, const Streams&, BatchContext* batch) {
  if (!batch) return {};
  return {Flow::Goto, firstWord(tail).first};
}

Flow Interpreter::runShift(std::string_view, const Streams&, BatchContext* batch) {
  // Dropping the first element moves the parameters down, %0 included: B X Y becomes X Y, so %0 is
  // then X. The next line is expanded from this same context.
  if (batch && !batch->params.empty()) batch->params.erase(batch->params.begin());
  return {};
}

Flow Interpreter::runLoadHigh(std::string_view tail, const Streams& io, BatchContext* batch) {
  // No upper memory to load into: the program runs low, silently, as DOS does then.
  // A switch such as /L:0;1,45 runs to the next blank, its own delimiters and all.
  std::string_view rest = skipDelimiters(tail);
  // For "/L:0;1,45 PROG" the cut falls at the blank and leaves PROG. A switch with no blank after
  // it leaves nothing, and dispatch ignores an empty line.
  while (!rest.empty() && rest.front() == '/') {
    const std::size_t end = rest.find_first_of(" \t");
    rest = skipDelimiters(end == std::string_view::npos ? std::string_view{} : rest.substr(end));
  }
  return dispatch(rest, io, batch);
}

Flow Interpreter::runIf(std::string_view tail, const Streams& io, BatchContext* batch) {
  auto [word, rest] = firstWord(tail);
  bool negate = false;
  std::string_view conditionText = tail;
  if (equalsIgnoreCase(word, "NOT")) {
    negate = true;
    conditionText = rest;
    std::tie(word, rest) = firstWord(rest);
  }
  bool condition = false;
  if (equalsIgnoreCase(word, "EXIST")) {
    auto [fileSpec, after] = firstWord(rest);
    if (fileSpec.empty()) {
      io.error(msg::kSyntaxError);
      return {};
    }
    rest = after;
    // A path that does not resolve leaves condition false, so IF NOT EXIST runs its command.
    auto r = s_.resolve(fileSpec);
    if (r && r->isNulDevice) {
      condition = true;  // dir\NUL: the folder is there
    } else if (r && dos::hasWildcards(r->name)) {
      condition = !dos::matchEntries(*dos::hostFolder(s_.drives, r->folder), r->name,
                                     {.hiddenSystem = true})
                       .empty();
    } else if (r && !r->name.empty()) {
      condition = r->exists && !r->isFolder && dos::isValid83(r->name);
    }
  } else if (equalsIgnoreCase(word, "ERRORLEVEL")) {
    auto [number, after] = firstWord(rest);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      io.error(msg::kSyntaxError);
      return {};
    }
    rest = after;
    // True at or above the number: with ERRORLEVEL 2, IF ERRORLEVEL 1 holds and IF ERRORLEVEL 3
    // does not.
    condition = s_.errorLevel >= std::atoi(number.c_str());
  } else {
    // a==b: compared exactly, case and all.
    std::string_view t = skipDelimiters(conditionText);
    std::size_t eq = t.find("==");
    if (eq == std::string_view::npos || eq == 0) {
      io.error(msg::kSyntaxError);
      return {};
    }
    std::string left = trimBlanks(t.substr(0, eq));
    std::string_view after = t.substr(eq + 2);
    while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
    std::size_t end = 0;
    while (end < after.size() && !isDelimiter(after[end])) ++end;
    std::string right(after.substr(0, end));
    rest = after.substr(end);
    if (left.find_first_of(" \t") != std::string::npos) {
      io.error(msg::kSyntaxError);
      return {};
    }
    condition = left == right;
  }
  // The command is required even when the condition turns out false.
  if (skipDelimiters(rest).empty()) {
    io.error(msg::kSyntaxError);
    return {};
  }
  // Goes on only when condition and negate differ: true without NOT, or false with it.
  if (condition == negate) return {};
  // Calls dispatch and not execute: the redirections of the whole line were opened before IF ran,
  // so their files exist even when the condition fails.
  return dispatch(rest, io, batch);
}

Flow Interpreter::runCall(std::string_view tail, const Streams& io, BatchContext* batch) {
  std::string_view line = skipDelimiters(tail);
  if (line.empty()) return {};
  CommandWord cw = splitCommandWord(line, isInternal);
  if (!cw.maybeInternal) {
    if (auto program = findProgram(s_, cw.word); program && program->isBatch) {
      std::vector<std::string> params{cw.word};
      for (auto& a : splitArgs(cw.tail)) params.push_back(std::move(a));
      // The called batch gets its own parameters, and a chain inside it stays within this call, so
      // the caller's batch goes on with its next line; EXIT passes up and ends that one too.
      Flow f = runNested(program->host, std::move(params));
      return f.kind == Flow::Exit ? f : Flow{};
    }
  }
  return dispatch(line, io, batch);
}

}  // namespace fenru::shell
