/*
 * Opens a folder read-only and calls fsync on it; UniqueFd closes the descriptor on return.
 */
#include "dos/sync_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include "dos/unique_fd.h"

namespace fenru {

bool syncFolder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

}  // namespace fenru
