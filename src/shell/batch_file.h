#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/result.h"

namespace fenru::shell {

// A batch file, read once: its lines and where its labels stand.
class BatchFile {
 public:
  static Result<BatchFile> load(const std::filesystem::path& host);
  static BatchFile fromText(std::string_view text);

  const std::vector<std::string>& lines() const { return lines_; }
  // The index of the line after the first label matching name (first 8 characters, any case).
  std::optional<std::size_t> findLabel(std::string_view name) const;

  // A label line: its first character after delimiters is ':'. Never echoed, never run.
  static bool isLabel(std::string_view line);

 private:
  std::vector<std::string> lines_;
};

}  // namespace fenru::shell
