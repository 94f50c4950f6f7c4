#include "frame/places.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "console/colours.h"
#include "emergency/emergency_places.h"
#include "frame/frame_places.h"
#include "frame/program.h"
#include "scan/scan_places.h"
#include "update/update_places.h"

namespace fenru {

namespace {

Place ended(Program&) { return Place::Ended; }

template <std::size_t... N>
constexpr auto joined(const std::array<PlaceEntry, N>&... parts) {
  std::array<PlaceEntry, (N + ...)> all{};
  std::size_t at = 0;
  ((std::ranges::copy(parts, all.begin() + at), at += N), ...);
  return all;
}

// Indexed by Place; the static_assert below keeps the order honest.
constexpr auto kPlaces =
    joined(kFramePlaces, kScanPlaces, kUpdatePlaces, kEmergencyPlaces,
           std::array{PlaceEntry{Place::Ended, "Ended", ended}});

constexpr bool inPlaceOrder() {
  for (std::size_t i = 0; i < kPlaces.size(); ++i)
    if (static_cast<std::size_t>(kPlaces[i].place) != i) return false;
  return kPlaces.size() == static_cast<std::size_t>(Place::Ended) + 1;
}
static_assert(inPlaceOrder(), "kPlaces must list every Place in declaration order");

const PlaceEntry& entryFor(Place p) {
  auto i = static_cast<std::size_t>(p);
  return kPlaces[i < kPlaces.size() ? i : kPlaces.size() - 1];
}

// The end of a run with no handler current: the failure's name on a line of its own at the
// cursor, in the colours of the moment, like an interpreter's run-time error report. A screen
// blacked out on purpose (0 on 0) would hide it, so an invisible pair gives way to 7 on 0.
void reportUnhandled(Program& prog, const Failure& f) {
  Screen& s = prog.console.screen();
  if (s.fg == s.bg) prog.console.setColour(kLightGrey, kBlack);
  if (s.col != 1) prog.console.printLine("");
  prog.console.printLine(f.name);
  if (!f.detail.empty()) prog.console.printLine(f.detail);
  try {
    prog.file.closeAllFiles();
  } catch (const Failure&) {
    // The program is ending on a failure already; a second one changes nothing.
  }
  prog.state.endKind = EndKind::Unhandled;
  prog.state.failureName = f.name;
}

int exitStatus(const ProgramState& st) { return st.endKind == EndKind::Unhandled ? 1 : 0; }

}  // namespace

const char* placeName(Place p) { return entryFor(p).name; }

Place step(Place p, Program& prog) { return entryFor(p).run(prog); }

int runProgram(Program& prog, Place start) { return runProgram(prog, start, nullptr); }

int runProgram(Program& prog, Place start, std::vector<Place>* visited) {
  Place p = start;
  while (p != Place::Ended) {
    if (visited) visited->push_back(p);
    try {
      p = step(p, prog);
    } catch (const Failure& f) {
      if (prog.state.handler) {
        p = *prog.state.handler;  // that place closes the files and detaches itself
      } else {
        reportUnhandled(prog, f);
        p = Place::Ended;
      }
    }
  }
  prog.console.present();
  return exitStatus(prog.state);
}

}  // namespace fenru
