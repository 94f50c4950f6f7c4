// The signature scanner, installed as XIRDOS32.EXE and QEBDOS32.EXE, and fenru-scan on Linux.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <sstream>

#include "tools/scanner/scan_run.h"
#include "tools/scanner/stop_key.h"

// The leak check runs at exit: the process must end the ordinary way for it.
#if defined(__SANITIZE_ADDRESS__)
#define FENRU_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FENRU_LEAK_CHECK 1
#endif
#endif

namespace fs = std::filesystem;
using namespace fenru;

namespace {

// The folder of the program the user ran, as the shell found it: its databases lie there. A bare
// name came from PATH, never from the current folder.
fs::path scannerFolder(const std::string& argv0, const Environment& env) {
  std::error_code ec;
  if (argv0.find('/') != std::string::npos) return fs::absolute(argv0, ec).lexically_normal().parent_path();
  std::stringstream path(env.get("PATH").value_or(""));
  for (std::string dir; std::getline(path, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / argv0).c_str(), X_OK) == 0) return dir;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

std::string shownName(const std::string& argv0) { return fs::path(argv0).filename().string(); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string argv0 = argc > 0 ? argv[0] : "fenru-scan";
  scanner::RunContext ctx;
  ctx.env = Environment::fromProcess();
  ctx.programName = shownName(argv0);
  ctx.scannerFolder = scannerFolder(argv0, ctx.env);
  std::error_code ec;
  ctx.currentFolder = fs::current_path(ec);
  ctx.screenIsTerminal = ::isatty(STDOUT_FILENO);
  std::unique_ptr<scanner::StopKey> key;
  scanner::StopSignals::install();
  ctx.scanStarts = [&] { key = scanner::StopKey::watchStandardInput(); };
  ctx.stopRequested = [&] { return scanner::StopSignals::received() != 0 || (key && key->pressed()); };
  ctx.stopReason = [] {
    const int sig = scanner::StopSignals::received();
    return sig ? scanner::StopSignals::describe(sig) : std::string("the user (Esc)");
  };
#ifndef FENRU_LEAK_CHECK
  ctx.ended = [&](int status) {
    // Everything is written: taking the scan apart (threads, a database of many allocations)
    // would only keep the user waiting.
    key.reset();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
  };
#endif
  int status = 2;
  try {
    status = scanner::runScanner(args, ctx);
  } catch (const std::exception& e) {  // out of memory for the engine: the terminal goes back first
    key.reset();
    std::fprintf(stderr, "error: %s\r\n", e.what());
    return 2;
  }
  key.reset();
  return status;
}
