#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "frame/change_watch.h"
#include "dos/drive_map.h"
#include "dos/environment.h"
#include "frame/clock.h"
#include "frame/failure.h"
#include "frame/program_state.h"

namespace fenru {

// Everything the program does beyond the screen and the keyboard: commands, files, the clock,
// the environment and the handler slot. Every failing step throws Failure{name}.
class Files {
 public:
  Files(ProgramState& state, Console& console, const Environment& env, Clock& clock,
        std::filesystem::path selfDir);
  ~Files();

  // Hands "/C <line>" to the interpreter (COMSPEC, else \COMMAND.COM of the current drive,
  // else fenru-command beside the fenru executable), run in a pseudo-terminal whose output
  // lands in the screen model. Over 124 characters: Failure "Illegal function call".
  void runCommand(const std::string& line);
  void settlePause();
  void probeFile(const std::string& name);
  void openForReading(const std::string& name);
  void openForWriting(const std::string& name);
  void closeAllFiles();
  std::string readItem();
  std::string readChar();
  bool atEndOfFile();
  void writeLine(const std::string& text);
  std::string dateStamp();
  double clockSeconds();
  std::string environmentValue(const std::string& name);
  void attachHandler(Place handler);
  void detachHandler();

  // A presence test with its own handler: attach, probe, detach. Returns false where the
  // handler would have taken over (the slot is empty either way, as after the pattern).
  bool present(const std::string& name);

  // Reading position of the open file (for a reader that resumes where it was).
  std::uint64_t tell() const;
  void seek(std::uint64_t offset);
  // Size and modification time of a file, to tell whether it changed; nullopt when absent.
  struct Stamp {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::optional<Stamp> stamp(const std::string& name);
  // What a reader may rely on to skip a re-read: equal versions of a file mean nothing wrote
  // to it, changed its times or replaced it in between (one file watched at a time).
  struct Version {
    Stamp stamp;
    std::uint64_t changes = 0;
    bool operator==(const Version&) const = default;
  };
  std::optional<Version> version(const std::string& name);

  // The host path a DOS file name of the program resolves to (current folder or explicit drive).
  std::filesystem::path hostPath(const std::string& name) const;
  const dos::DriveMap& drives() const { return drives_; }
  const Environment& environment() const { return env_; }

 private:
  void adopt(std::FILE* f, bool writing);
  int peekByte();   // next byte of the data, -1 at its end (or at a Ctrl-Z)
  void skipByte();
  std::optional<std::filesystem::path> interpreter() const;

  ProgramState& state_;
  Console& console_;
  Environment env_;
  Clock& clock_;
  std::filesystem::path selfDir_;
  dos::DriveMap drives_;
  // The one open file, buffered; reading stops at the first Ctrl-Z.
  std::FILE* file_ = nullptr;
  bool writing_ = false;
  bool ctrlZ_ = false;
  bool writeFailed_ = false;  // reported once; closing after it does not fail again
  std::uint64_t pos_ = 0;
  std::vector<char> buf_;
  std::size_t bufPos_ = 0, bufLen_ = 0;
  ChangeWatch watch_;
};

}  // namespace fenru
