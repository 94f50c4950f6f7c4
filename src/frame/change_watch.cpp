#include "frame/change_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace fenru {

namespace {

// Reads are not changes; everything that can alter what a reader sees is.
constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF |
                                IN_DELETE_SELF;

}  // namespace

ChangeWatch::~ChangeWatch() {
  if (fd_ >= 0) ::close(fd_);
}

// Every event counts, an overflow of the queue too: a needless re-read costs only time.
void ChangeWatch::drain() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      ++changes_;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // EAGAIN: nothing more waits
  }
}

std::uint64_t ChangeWatch::look(const std::filesystem::path& p) {
  if (fd_ < 0 && !unusable_) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    unusable_ = fd_ < 0;
  }
  if (unusable_) return ++changes_;
  drain();
  const int wd = ::inotify_add_watch(fd_, p.c_str(), kMask);
  if (wd < 0) {
    wd_ = -1;
    return ++changes_;
  }
  if (wd != wd_) {  // another file under the name, or the first look
    if (wd_ >= 0) ::inotify_rm_watch(fd_, wd_);
    wd_ = wd;
    ++changes_;
    drain();  // the removal's own event
  }
  return changes_;
}

}  // namespace fenru
