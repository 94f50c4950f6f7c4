#pragma once

// The program's parts wired together over a temporary folder, for the benchmarks: the real
// clock (settle pauses count as a user would wait them), scripted keys and no display.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "console/console.h"
#include "console/scripted_keys.h"
#include "dos/environment.h"
#include "frame/clock.h"
#include "frame/program.h"
#include "outside/settings.h"

namespace fenru::bench {

using Steady = std::chrono::steady_clock;

inline double secondsSince(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A fresh temporary root folder, removed with the object, and the program over it once
// start() has put it in its folder. The working folder is put back at the end.
class BenchProgram {
 public:
  explicit BenchProgram(const std::string& name) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    root = ::mkdtemp(tmpl.data());
    saved_ = std::filesystem::current_path();
  }
  ~BenchProgram() {
    program_.reset();
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
    std::filesystem::remove_all(root, ec);
  }
  BenchProgram(const BenchProgram&) = delete;
  BenchProgram& operator=(const BenchProgram&) = delete;

  // Runs the program in cwd with env; selfDir is where it looks for fenru-command.
  Program& start(Environment e, const std::filesystem::path& cwd,
                 const std::filesystem::path& selfDir) {
    env = std::move(e);
    settings = Settings::fromEnvironment(env);
    std::filesystem::current_path(cwd);
    program_ = std::make_unique<Program>(state, console, env, clock, selfDir, settings);
    return *program_;
  }
  Program& program() { return *program_; }

  std::filesystem::path root;
  Environment env;
  Settings settings;
  ProgramState state;
  ScriptedKeys keys;
  NullDisplay display;
  Console console{keys, display};
  SystemClock clock;

 private:
  std::filesystem::path saved_;
  std::unique_ptr<Program> program_;
};

}  // namespace fenru::bench
