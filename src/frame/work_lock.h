#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "frame/open_file.h"

namespace fenru {

// One update, installation or emergency disk set at a time in a folder, and one user of
// C:\TEMPA: advisory locks on files of ours that DOS does not list, .fenru-lock in the folder
// and .fenru-tempa-lock beside C:\TEMPA, which the kernel lets go when the process ends. The commands FENRU runs
// meanwhile inherit them, so a download that outlives a killed FENRU still holds the folder.
class WorkLocks {
 public:
  enum class Activity { Start, Update, Installation, EmergencySet };

  // What another process holds, for its screen.
  struct Busy {
    bool tempFolder = false;  // C:\TEMPA, not this folder
    std::string holder;       // what the other FENRU wrote of itself ("update", ...), or ""
  };

  WorkLocks() = default;
  ~WorkLocks() { release(); }
  WorkLocks(const WorkLocks&) = delete;
  WorkLocks& operator=(const WorkLocks&) = delete;

  // The folder's lock, and with temp the one of C:\TEMPA too (folder first, always). Taken
  // already counts as taken. Nothing is held when another process holds either.
  std::optional<Busy> take(OpenFile& file, Activity activity, bool temp);
  bool holdsTemp() const { return tempFd_ >= 0; }
  void release();

  // The host folder that last made C:\TEMPA, as the update wrote it under the lock; "" when
  // none is known (no lock file, or one from before).
  static std::string tempOwner(OpenFile& file);
  // Says, under the lock, that this folder makes C:\TEMPA now.
  void claimTemp(const std::string& ownerHostFolder);

 private:
  int folderFd_ = -1, tempFd_ = -1;
};

inline constexpr std::string_view kFolderLockFile = ".fenru-lock";
inline constexpr std::string_view kTempLockFile = ".fenru-tempa-lock";

// The screen for a lock another FENRU holds: what it is doing, that nothing was done, a key.
void showBusy(Console& console, const WorkLocks::Busy& busy, const std::string& folder,
              std::string_view notDone = "Nothing was done here.");

// The current folder as DOS names it ("C:\FENRU"), for the screens.
std::string currentDosFolder(const dos::DriveMap& drives);

}  // namespace fenru
