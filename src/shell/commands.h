/*
 * Declares the handlers that the command table points to, all with one signature. A handler takes
 * lasting state such as the current folder and environment from the session, its parsed arguments
 * from Args, and writes through the streams it is given. The int it returns is the ERRORLEVEL.
 */
#pragma once

// The built-in commands, one handler each (the table and their contracts are in builtins.cpp).
#include "shell/session.h"
#include "shell/streams.h"
#include "shell/tail_parser.h"

namespace fenru::shell {

// The signature must match Builtin::run, which stores these as plain function pointers.
int runAttrib(Session&, const Args&, const Streams&);
int runCd(Session&, const Args&, const Streams&);
int runCls(Session&, const Args&, const Streams&);
int runCopy(Session&, const Args&, const Streams&);
int runDeltree(Session&, const Args&, const Streams&);
int runDir(Session&, const Args&, const Streams&);
int runEcho(Session&, const Args&, const Streams&);
int runErase(Session&, const Args&, const Streams&);
int runMd(Session&, const Args&, const Streams&);
int runPath(Session&, const Args&, const Streams&);
int runPause(Session&, const Args&, const Streams&);
int runRd(Session&, const Args&, const Streams&);
int runRem(Session&, const Args&, const Streams&);
int runRename(Session&, const Args&, const Streams&);
int runSet(Session&, const Args&, const Streams&);
int runSys(Session&, const Args&, const Streams&);
int runType(Session&, const Args&, const Streams&);
int runVer(Session&, const Args&, const Streams&);

}  // namespace fenru::shell
