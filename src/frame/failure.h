#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace fenru {

// The ways a files-and-commands step fails, each shown by its DOS text.
enum class FailureKind {
  kFileNotFound,
  kPathNotFound,
  kPathFileAccess,
  kPermissionDenied,
  kTooManyFiles,
  kOutOfMemory,
  kDiskFull,
  kPastEnd,
  kIllegalFunctionCall,
};

// The DOS texts, in FailureKind order.
inline constexpr std::array<std::string_view, 9> kFailureNames{
    "File not found",
    "Path not found",
    "Path/File access error",
    "Permission denied",
    "Too many files",
    "Out of memory",
    "Disk full",
    "Input past end of file",
    "Illegal function call",
};
static_assert(kFailureNames.size() == static_cast<std::size_t>(FailureKind::kIllegalFunctionCall) + 1);

constexpr std::string_view failureText(FailureKind kind) {
  return kFailureNames[static_cast<std::size_t>(kind)];
}

// A failure of a files-and-commands step. Thrown by the step; only the place driver catches it
// and continues at the current handler. Screens tell failures apart by kind; name is the text
// the failure report shows.
struct Failure {
  explicit Failure(FailureKind k, std::string why = "")
      : kind(k), name(failureText(k)), detail(std::move(why)) {}
  FailureKind kind;
  std::string name;
  std::string detail;  // what failed and where, in plain words, below the name; may be ""
};

}  // namespace fenru
