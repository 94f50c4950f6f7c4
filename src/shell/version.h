#pragma once

#include <string>

#include "dos/environment.h"

namespace fenru::shell {

// The one line of VER's text. FENRU_WINDOWS_VERSION picks the Windows line (4.00, 4.10, 4.90,
// or a full 4.10.2222), any other value gives the plain DOS form, unset our own name.
std::string versionLine(const Environment& env);

}  // namespace fenru::shell
