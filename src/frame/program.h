#pragma once

#include <filesystem>
#include <utility>

#include "console/console.h"
#include "dos/drive_map.h"
#include "dos/environment.h"
#include "frame/clock.h"
#include "frame/command_runner.h"
#include "frame/handler_slot.h"
#include "frame/open_file.h"
#include "frame/program_environment.h"
#include "frame/program_state.h"
#include "frame/work_lock.h"
#include "outside/settings.h"

namespace fenru {

// What every screen works with: the state record, the console and the settings, which main
// owns, and the pieces that do everything beyond the screen and the keyboard, which the
// program owns. No screen touches a file, the clock, the environment or the interpreter in
// any other way.
struct Program {
  Program(ProgramState& programState, Console& programConsole, Environment environment,
          Clock& programClock, std::filesystem::path selfDir, const Settings& programSettings)
      : state(programState),
        console(programConsole),
        settings(programSettings),
        clock(programClock),
        env(std::move(environment)),
        drives(dos::DriveMap::fromEnvironment(env.environment())),
        handler(programState),
        file(drives, handler),
        commands(programConsole, env.environment(), programClock, drives, std::move(selfDir)) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  ProgramState& state;
  Console& console;
  const Settings& settings;
  Clock& clock;                // dateStamp, clockSeconds
  const ProgramEnvironment env;  // environmentValue
  const dos::DriveMap drives;
  HandlerSlot handler;         // attachHandler, detachHandler
  OpenFile file;               // the one open file and its item reader, presence tests
  CommandRunner commands;      // runCommand, settlePause
  WorkLocks locks;             // one update, installation or disk set at a time
};

}  // namespace fenru
