#pragma once

#include <cstdint>
#include <filesystem>

namespace fenru {

// Tells whether one file may have changed between two looks: every write to it, a truncation,
// a change of its times or attributes, and another file put under its name count, also a
// rewrite that restores size and times. Size and times alone cannot tell that.
class ChangeWatch {
 public:
  ChangeWatch() = default;
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Equal results of two looks at the same path mean nothing of the above happened between
  // them. Where the system cannot watch, every look gives a new number.
  std::uint64_t look(const std::filesystem::path& p);

 private:
  void drain();

  int fd_ = -1;
  bool unusable_ = false;
  int wd_ = -1;  // the watch on the file last looked at
  std::uint64_t changes_ = 0;
};

}  // namespace fenru
