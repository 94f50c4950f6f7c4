#pragma once

// Shared by the fuzz targets: reading a structured case out of the fuzzer's bytes, one scratch
// folder per process, and a check that stops the run with a message the finding can be read by.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace fenru::fuzz {

namespace fs = std::filesystem;

// Takes fields off the front of the input; past its end every field is zero or empty.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    std::uint8_t b = rest_[0];
    rest_ = rest_.subspan(1);
    return b;
  }
  std::string take(std::size_t n) {
    n = std::min(n, rest_.size());
    std::string s(reinterpret_cast<const char*>(rest_.data()), n);
    rest_ = rest_.subspan(n);
    return s;
  }
  // Up to the next byte equal to sep (dropped), or everything left.
  std::string until(char sep) {
    std::string_view v(reinterpret_cast<const char*>(rest_.data()), rest_.size());
    std::size_t at = v.find(sep);
    std::string s(v.substr(0, at));
    rest_ = rest_.subspan(at == std::string_view::npos ? rest_.size() : at + 1);
    return s;
  }
  std::string rest() { return take(rest_.size()); }
  bool empty() const { return rest_.empty(); }

 private:
  std::span<const std::uint8_t> rest_;
};

[[noreturn]] inline void failed(const char* what, std::string_view detail, const char* file,
                                int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n  %.*s\n", file, line, what,
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The scratch folder of this process, made on first use and removed at exit.
inline const fs::path& scratch() {
  static const fs::path folder = [] {
    std::string tmpl = (fs::temp_directory_path() / "fenru-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    static const fs::path made = tmpl;
    std::atexit([] {
      std::error_code ec;
      fs::permissions(made, fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(made, ec);
    });
    return made;
  }();
  return folder;
}

// A fresh empty folder of that name inside the scratch folder.
inline fs::path freshFolder(const std::string& name) {
  const fs::path p = scratch() / name;
  std::error_code ec;
  // Read-only files and folders left by a case must not outlive it.
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::end(it); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(p, ec);
  fs::create_directories(p);
  return p;
}

inline void writeFile(const fs::path& p, std::string_view bytes) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

inline std::string readFile(const fs::path& p) {
  std::string out;
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

// "\x01" as the six characters \x01, so a finding's bytes can be read in the message.
inline std::string shown(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace fenru::fuzz

#define FUZZ_CHECK(cond, detail) \
  ((cond) ? (void)0 : ::fenru::fuzz::failed(#cond, (detail), __FILE__, __LINE__))
