/*
 * Builds a whole program over a fresh temporary tree with one folder per drive, and removes the
 * tree at the end. The constructor makes the drives and the environment first, then enters the
 * current folder, and calls rebuild() last because the program is made from both env_ and
 * settings. The working folder belongs to the whole process, so two fixtures alive at once would
 * disturb each other.
 */
#include "support/program_fixture.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fenru::testing {

namespace {

fs::path makeTempRoot() {
  std::string tmpl = (fs::temp_directory_path() / "fenru-fx-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable string.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return fs::path(tmpl);
}

}  // namespace

fs::path binDir() { return fs::path(FENRU_TEST_BIN_DIR); }

ProgramFixture::ProgramFixture(FixtureOptions options)
    : root_(makeTempRoot()), savedCwd_(fs::current_path()) {
  fs::create_directory(driveC());
  env_ = Environment::fromList({{"FENRU_DRIVE_C", driveC().string()}});
  if (options.driveA) {
    fs::create_directory(root_ / "A");
    env_.set("FENRU_DRIVE_A", (root_ / "A").string());
  }
  if (options.driveZ) {
    fs::create_directory(root_ / "Z");
    env_.set("FENRU_DRIVE_Z", (root_ / "Z").string());
  }
  for (const auto& [k, v] : options.env) env_.set(k, v);

  // "C:\AV\SUB" -> <root>/C/AV/SUB
  const std::string& dosCwd = options.cwd;
  if (dosCwd.size() < 2 || dosCwd[1] != ':') throw std::invalid_argument("cwd needs a drive");
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dosCwd[0])));
  cwdHost_ = root_ / std::string(1, letter);
  // Only folders made above count as drives: "Z:\X" without driveZ throws.
  if (!fs::exists(cwdHost_)) throw std::invalid_argument("cwd on a drive not made");
  // "C:\AV" leaves "\AV", whose first part is empty and skipped; "C:\" alone leaves the drive's
  // own folder.
  std::stringstream rest(dosCwd.substr(2));
  for (std::string part; std::getline(rest, part, '\\');)
    if (!part.empty()) cwdHost_ /= part;
  fs::create_directories(cwdHost_);
  fs::current_path(cwdHost_);
  rebuild();
}

ProgramFixture::~ProgramFixture() {
  program_.reset();  // closes an open file before its folder goes
  std::error_code ec;
  // Leave the tree before deleting it; the error codes keep a failure from throwing out of the
  // destructor.
  fs::current_path(savedCwd_, ec);
  fs::remove_all(root_, ec);
}

fs::path ProgramFixture::driveA() const {
  return fs::exists(root_ / "A") ? root_ / "A" : fs::path();
}

fs::path ProgramFixture::driveZ() const {
  return fs::exists(root_ / "Z") ? root_ / "Z" : fs::path();
}

void ProgramFixture::rebuild() {
  // The old program goes first, so two never share the state and console.
  program_.reset();
  settings = Settings::fromEnvironment(env_);
  program_ = std::make_unique<Program>(state, console, env_, clock, binDir(), settings);
}

void ProgramFixture::setEnv(const std::string& name, const std::string& value) {
  env_.set(name, value);
  rebuild();
}

void ProgramFixture::write(const std::string& name, std::string_view bytes) {
  fs::path p = cwdHost_ / name;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ProgramFixture::read(const std::string& name) const {
  // A missing file reads as empty; exists() tells the two apart.
  std::ifstream in(cwdHost_ / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ProgramFixture::exists(const std::string& name) const {
  return fs::exists(cwdHost_ / name);
}

RunOutcome ProgramFixture::run(Place start) {
  RunOutcome out;
  try {
    // Passing out.visited by pointer keeps the places recorded so far when the keys run out and
    // status stays -1.
    out.status = runProgram(program(), start, &out.visited);
    out.ended = true;
  } catch (const KeysExhausted&) {
    out.keysExhausted = true;
  }
  return out;
}

std::string ProgramFixture::text(int r, int c, int len) const {
  std::string s;
  // Cut at the last column: on 80 columns, text(1, 78, 10) gives 3 characters.
  for (int i = 0; i < len && c + i <= Screen::kCols; ++i)
    s += static_cast<char>(cell(r, c + i).ch);
  return s;
}

std::string ProgramFixture::row(int r) const {
  std::string s = text(r, 1, Screen::kCols);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string ProgramFixture::screenText() const {
  std::string s;
  for (int r = 1; r <= Screen::kRows; ++r) {
    if (r > 1) s += '\n';
    s += row(r);
  }
  return s;
}

}  // namespace fenru::testing
