// fenru-snapshot: runs FENRU's screens in-process in a prepared folder with a scripted key
// sequence, and writes the screen model as an SVG picture once the keys run out (or the
// program ends). The commands the screens hand out run for real, as in the program.
//
//   fenru-snapshot --folder DIR [--keys SCRIPT]... [--child BYTES]... [--out FILE.svg]
//                  [--text FILE] [--date MM-DD-YYYY] [--title TEXT]
//
// The drive map and the settings come from the environment, as for fenru itself.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/scripted_keys.h"
#include "dos/drive_map.h"
#include "dos/environment.h"
#include "frame/clock.h"
#include "frame/places.h"
#include "frame/program.h"
#include "frame/program_state.h"
#include "outside/settings.h"
#include "tools/snapshot/key_script.h"
#include "tools/snapshot/svg_picture.h"

namespace fs = std::filesystem;

namespace {

// Moves one PC clock tick per reading, so settle pauses pass at once and pictures do not
// depend on how fast the machine is; the date is fixed when asked for.
class TickingClock : public fenru::Clock {
 public:
  explicit TickingClock(std::optional<std::string> date) : date_(std::move(date)) {}
  double clockSeconds() override {
    now_ += 1.0 / 18.2065;
    if (now_ >= 86400.0) now_ = 0.0;
    return now_;
  }
  std::string dateStamp() override { return date_ ? *date_ : system_.dateStamp(); }

 private:
  std::optional<std::string> date_;
  fenru::SystemClock system_;
  double now_ = 12 * 3600.0;
};

struct Args {
  fs::path folder;
  std::string keys;
  std::vector<std::string> child;
  fs::path out;
  fs::path text;
  std::optional<std::string> date;
  std::string title;
};

int usage(const char* why) {
  std::fprintf(stderr,
               "fenru-snapshot: %s\n"
               "usage: fenru-snapshot --folder DIR [--keys SCRIPT]... [--child BYTES]...\n"
               "                      [--out FILE.svg] [--text FILE] [--date MM-DD-YYYY]"
               " [--title TEXT]\n",
               why);
  return 2;
}

bool writeFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out.flush());
}

// Where the program looks for fenru-command when COMSPEC is unset: a kit keeps its own beside
// FENRU.EXE, and the picture should show what that one does; else the one beside this tool.
fs::path selfDir() {
  std::error_code ec;
  if (::access("fenru-command", X_OK) == 0) return fs::current_path();
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "-h" || opt == "--help") {
      usage("a scripted run of FENRU, drawn as SVG");
      return 0;
    }
    if (i + 1 >= argc) return usage(("missing value after " + opt).c_str());
    const std::string value = argv[++i];
    if (opt == "--folder") args.folder = value;
    else if (opt == "--keys") args.keys += value;
    else if (opt == "--child") args.child.push_back(value);
    else if (opt == "--out") args.out = value;
    else if (opt == "--text") args.text = value;
    else if (opt == "--date") args.date = value;
    else if (opt == "--title") args.title = value;
    else return usage(("unknown option " + opt).c_str());
  }
  if (args.folder.empty()) return usage("--folder is required");
  if (args.out.empty() && args.text.empty()) return usage("give --out, --text or both");
  if (args.date && args.date->size() != 10) return usage("--date takes MM-DD-YYYY");

  auto keyList = fenru::parseKeyScript(args.keys);
  if (!keyList) return usage(keyList.error().message.c_str());

  // Output paths are taken before the program's folder becomes the current one.
  std::error_code ec;
  if (!args.out.empty()) args.out = fs::absolute(args.out);
  if (!args.text.empty()) args.text = fs::absolute(args.text);
  fs::current_path(args.folder, ec);
  if (ec) {
    std::fprintf(stderr, "fenru-snapshot: cannot enter %s: %s\n", args.folder.c_str(),
                 ec.message().c_str());
    return 1;
  }

  const fenru::Environment env = fenru::Environment::fromProcess();
  if (!fenru::dos::locate(fenru::dos::DriveMap::fromEnvironment(env), fs::current_path())) {
    std::fprintf(stderr,
                 "fenru-snapshot: %s is on no DOS drive; set FENRU_DRIVE_C (or another "
                 "FENRU_DRIVE_<LETTER>) to a folder that holds it\n",
                 fs::current_path().c_str());
    return 1;
  }

  fenru::ScriptedKeys keys(std::move(*keyList));
  for (auto& bytes : args.child) keys.pushChild(bytes);
  fenru::NullDisplay display;
  fenru::Console console(keys, display);
  fenru::ProgramState state;
  TickingClock clock(args.date);
  const fenru::Settings settings = fenru::Settings::fromEnvironment(env);
  fenru::Program prog(state, console, env, clock, selfDir(), settings);

  bool ended = false;
  try {
    fenru::runProgram(prog, fenru::Place::StartUp);
    ended = true;
  } catch (const fenru::KeysExhausted&) {
    // The usual way: the picture is of the screen waiting for the next key.
  }

  const fenru::Screen& screen = console.screen();
  if (!args.out.empty()) {
    fenru::SvgOptions options;
    options.title = args.title;
    if (!writeFile(args.out, fenru::svgPicture(screen, options))) {
      std::fprintf(stderr, "fenru-snapshot: cannot write %s\n", args.out.c_str());
      return 1;
    }
  }
  if (!args.text.empty() && !writeFile(args.text, fenru::toText(screen) + "\n")) {
    std::fprintf(stderr, "fenru-snapshot: cannot write %s\n", args.text.c_str());
    return 1;
  }
  if (ended) std::fprintf(stderr, "fenru-snapshot: the program ended before the keys ran out\n");
  return 0;
}
