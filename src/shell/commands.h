#pragma once

// The built-in commands, one handler each (the table is in builtins.cpp).
#include <string_view>

#include "shell/session.h"
#include "shell/streams.h"

namespace fenru::shell {

int runAttrib(Session&, std::string_view, const Streams&);
int runCd(Session&, std::string_view, const Streams&);
int runCls(Session&, std::string_view, const Streams&);
int runCopy(Session&, std::string_view, const Streams&);
int runDeltree(Session&, std::string_view, const Streams&);
int runDir(Session&, std::string_view, const Streams&);
int runEcho(Session&, std::string_view, const Streams&);
int runErase(Session&, std::string_view, const Streams&);
int runMd(Session&, std::string_view, const Streams&);
int runPath(Session&, std::string_view, const Streams&);
int runPause(Session&, std::string_view, const Streams&);
int runRd(Session&, std::string_view, const Streams&);
int runRem(Session&, std::string_view, const Streams&);
int runRename(Session&, std::string_view, const Streams&);
int runSet(Session&, std::string_view, const Streams&);
int runSys(Session&, std::string_view, const Streams&);
int runType(Session&, std::string_view, const Streams&);
int runVer(Session&, std::string_view, const Streams&);

}  // namespace fenru::shell
