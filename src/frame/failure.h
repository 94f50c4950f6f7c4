#pragma once

#include <string>

namespace fenru {

// A failure of a files-and-commands step ("File not found", "Input past end of file", ...).
// Thrown by the step; only the place driver catches it and continues at the current handler.
struct Failure {
  std::string name;
};

}  // namespace fenru
