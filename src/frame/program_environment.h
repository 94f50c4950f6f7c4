#pragma once

#include <string>
#include <utility>

#include "dos/environment.h"
#include "frame/failure.h"

namespace fenru {

// The environment as the screens read it: an exact-case lookup by name.
class ProgramEnvironment {
 public:
  explicit ProgramEnvironment(Environment env) : env_(std::move(env)) {}

  // "" for an unset name; a name with a blank or "=" in it is "Illegal function call".
  std::string environmentValue(const std::string& name) const {
    if (name.empty() || name.find_first_of(" =") != std::string::npos)
      throw Failure{FailureKind::kIllegalFunctionCall};
    return env_.get(name).value_or("");
  }
  const Environment& environment() const { return env_; }

 private:
  Environment env_;
};

}  // namespace fenru
