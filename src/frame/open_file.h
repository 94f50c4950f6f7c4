#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dos/drive_map.h"
#include "frame/change_watch.h"
#include "frame/failure.h"
#include "frame/handler_slot.h"

namespace fenru {

// A program file name against the current folder; nullopt when either lies on no drive.
std::optional<dos::Resolved> resolveName(const dos::DriveMap& drives, const std::string& name);

// The program's one open file, its item reader and the other file steps. Files are named by
// bare name in the current folder or with an explicit drive. Every failing step throws
// Failure{kind}.
class OpenFile {
 public:
  OpenFile(const dos::DriveMap& drives, HandlerSlot& handler);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  void probeFile(const std::string& name);
  void openForReading(const std::string& name);
  void openForWriting(const std::string& name);
  void closeAllFiles();
  std::string readItem();
  std::string readChar();
  bool atEndOfFile();
  void writeLine(const std::string& text);

  // Writes a whole text file or leaves the old one as it was: the lines go to a temporary file
  // beside it, reach the disk, and then take the name. Fails as openForWriting, writeLine and
  // closeAllFiles do ("Disk full" when the data did not fit); no open file is involved.
  void writeWhole(const std::string& name, const std::vector<std::string>& lines);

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

 private:
  void adopt(std::FILE* f, bool writing);
  int peekByte();   // next byte of the data, -1 at its end (or at a Ctrl-Z)
  void skipByte();

  const dos::DriveMap& drives_;
  HandlerSlot& handler_;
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
