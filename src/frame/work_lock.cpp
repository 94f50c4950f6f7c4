/*
 * Keeps two FENRU processes from working in one folder, or with C:\TEMPA, at the same time,
 * through flock locks held on open descriptors. take locks the folder's file, writes the activity
 * into it and then, if asked, locks the file beside C:\TEMPA. A process refused the folder reads
 * that line back, and showBusy turns it into a message. The temp file carries an owner folder
 * instead, from claimTemp to tempOwner.
 */
#include "frame/work_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "console/drawing.h"

namespace fenru {

namespace {

// The host path of a lock file: in the current folder, or beside C:\TEMPA.
std::optional<std::filesystem::path> lockPath(OpenFile& file, bool temp) {
  if (!temp) return std::filesystem::current_path() / std::string(kFolderLockFile);
  try {
    return file.hostPath("C:\\TEMPA").parent_path() / std::string(kTempLockFile);
  } catch (const Failure&) {
    return std::nullopt;  // no drive C:, so no C:\TEMPA either
  }
}

// No O_CLOEXEC: the commands FENRU runs hold the lock with it (see WorkLocks).
int openLockFile(OpenFile& file, bool temp) {
  auto path = lockPath(file, temp);
  if (!path) return -1;
  const std::filesystem::path& host = *path;
  int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  // flock needs no write access, so a lock file this user may only read still serves.
  if (fd < 0) fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW);
  // A folder that cannot be written takes the lock on the folder itself.
  if (fd < 0 && !temp) fd = ::open(host.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  return fd;
}

bool lock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return false;
  return true;
}

std::string contents(int fd) {
  std::string text;
  char buf[512];
  ssize_t n;
  off_t at = 0;
  // pread on a folder fails, so a lock taken on the folder itself gives an empty text. The size is
  // tested before each append: full 512-byte reads stop at 4096 bytes.
  while ((n = ::pread(fd, buf, sizeof buf, at)) > 0 && text.size() < 4096) {
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

void replaceContents(int fd, const std::string& text) {
  // Cutting first keeps a shorter text from leaving a tail, as "update" over "emergency disk set"
  // would. A read-only descriptor fails here and the old text stays.
  if (::ftruncate(fd, 0) != 0) return;
  (void)!::pwrite(fd, text.data(), text.size(), 0);
}

constexpr std::string_view activityWord(WorkLocks::Activity a) {
  switch (a) {
    case WorkLocks::Activity::Update: return "update";
    case WorkLocks::Activity::Installation: return "installation";
    case WorkLocks::Activity::EmergencySet: return "emergency disk set";
    case WorkLocks::Activity::Start: break;
  }
  return "start";
}

}  // namespace

std::optional<WorkLocks::Busy> WorkLocks::take(OpenFile& file, Activity activity, bool temp) {
  // A lock already held is not opened again: flock belongs to the open file description, so a
  // second open in this process would be refused as busy. Only the activity line is rewritten.
  if (folderFd_ < 0) {
    int fd = openLockFile(file, false);
    if (fd >= 0 && !lock(fd)) {
      Busy busy{false, firstLine(contents(fd))};
      ::close(fd);
      return busy;
    }
    folderFd_ = fd;
  }
  if (folderFd_ >= 0) replaceContents(folderFd_, std::string(activityWord(activity)) + "\r\n");
  if (temp && tempFd_ < 0) {
    // Where C:\ cannot be written, neither can C:\TEMPA be made: nothing to hold.
    int fd = openLockFile(file, true);
    if (fd >= 0 && !lock(fd)) {
      ::close(fd);
      // Gives back the folder too, even when an earlier call took it.
      release();
      return Busy{true, ""};
    }
    tempFd_ = fd;
  }
  return std::nullopt;
}

// Closes instead of calling LOCK_UN, which would also end the lock for commands that inherited the
// descriptor. The -1 lets the destructor run this again.
void WorkLocks::release() {
  for (int* fd : {&tempFd_, &folderFd_}) {
    if (*fd >= 0) ::close(*fd);  // the lock goes with the last descriptor
    *fd = -1;
  }
}

std::string WorkLocks::tempOwner(OpenFile& file) {
  auto host = lockPath(file, true);
  if (!host) return "";
  int fd = ::open(host->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  std::string owner = firstLine(contents(fd));
  ::close(fd);
  return owner;
}

void WorkLocks::claimTemp(const std::string& ownerHostFolder) {
  if (tempFd_ >= 0) replaceContents(tempFd_, ownerHostFolder + "\n");
}

// A folder on no mapped drive comes back as its host path; if the current folder cannot be read,
// the result is empty.
std::string currentDosFolder(const dos::DriveMap& drives) {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  auto at = ec ? std::nullopt : dos::locate(drives, here);
  return at ? at->text() : here.string();
}

// The holder must match the words of activityWord exactly; "start", "update" and an empty text all
// end in the updating message.
void showBusy(Console& console, const WorkLocks::Busy& busy, const std::string& folder,
              std::string_view notDone) {
  std::string message;
  if (busy.tempFolder)
    message = "ANOTHER FENRU IS UPDATING: C:\\TEMPA IS IN USE";
  else if (busy.holder == "installation")
    message = "ANOTHER FENRU IS INSTALLING THE SCANNER IN THIS FOLDER";
  else if (busy.holder == "emergency disk set")
    message = "ANOTHER FENRU IS MAKING THE EMERGENCY DISK SET HERE";
  else
    message = "ANOTHER FENRU IS UPDATING THIS FOLDER";
  std::vector<std::string> details{
      busy.tempFolder ? "An update elsewhere keeps its saved databases in C:\\TEMPA, which every"
                      : "Only one update, installation or emergency disk set at a time",
      busy.tempFolder ? "update uses; only one at a time may work with it."
                      : "may work in " + folder + ".",
      std::string(notDone), "Try again once the other one is back at its main menu."};
  showNotice(console, Notice{.message = message, .details = details});
}

}  // namespace fenru
