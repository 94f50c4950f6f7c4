/*
 * Gives each test its own folder on the real disk, with helpers that create folders and files by
 * relative path and return the full path.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fenru::testing {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fenru-dos-XXXXXX").string();
    // mkdtemp writes the unique name over the X's, so it needs the string's own buffer.
    root_ = ::mkdtemp(pattern.data());
  }
  ~TempTree() {
    std::error_code ec;
    // Removing entries needs write permission on the folder. Errors go into ec, since a destructor
    // must not throw.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dir(std::string_view rel) const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  // Missing parent folders are created, and an existing file is overwritten.
  std::filesystem::path file(std::string_view rel, std::string_view text = "x") const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace fenru::testing
