#pragma once

#include <string>

#include "dos/environment.h"

namespace fenru {

// The implementation's settings, all from the environment (see README.md).
struct Settings {
  std::string updateHost;        // FENRU_UPDATE_HOST, host[:port]; "" when unset
  std::string installerHost;     // FENRU_INSTALLER_HOST, host[:port]; "" when unset
  std::string installerSha256;   // FENRU_INSTALLER_SHA256, 64 hex digits in either case; "" when unset
  std::string contact;           // FENRU_CONTACT, the information screen's address

  static Settings fromEnvironment(const Environment& env);
};

}  // namespace fenru
