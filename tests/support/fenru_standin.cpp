// The tests' stand-in for the command interpreter. FENRU starts it as `<it> /C <line>`; its
// environment says what it does with the line, each entry on its own, in this order:
//
//   STANDIN_PID=file       writes its parent's pid there (FENRU's: it started it)
//   STANDIN_HOLD=file      writes its own pid there and waits 30 s, and does nothing else
//   STANDIN_LOG=file       appends the line and a line end
//   STANDIN_LAST=file      writes the line alone there, replacing what was there
//   STANDIN_ECHO=1         shows the line and a line end
//   STANDIN_SAY=text       shows the text; %1 and %2 stand for its two arguments
//   STANDIN_PROBE=names    shows "[value]" of each variable named, a line end, its working
//                          folder and a line end, then reads one key raw: "key <hex>"
//   STANDIN_VER=file       answers "VER >VER.TXT" with a copy of that file (none when it is
//                          absent) and "ERASE VER.TXT" by removing VER.TXT
//   STANDIN_FLOPPY=1       acts out on $FENRU_DRIVE_A what a floppy in A: would take: a
//                          system transfer ("SYS A:" or the copy of COMMAND.COM) leaves an
//                          empty COMMAND.COM there, except the first STANDIN_FLOPPY_FAILS ones
//                          (counted in the log); "DELTREE /Y A:\ >NUL" empties it; "COPY <file>
//                          A:" copies a file of this folder or of C:, unless its name is one of
//                          the blank-separated STANDIN_FLOPPY_REFUSES (a full floppy)
//   STANDIN_REPORT=text    writes the text to REPORT.TXT, as a scan would
//   STANDIN_LINGER=text    leaves a process behind that ignores hang-ups and shows the text
//                          after 0.2 s
//   STANDIN_SLEEP=seconds  waits that long
//   STANDIN_PAUSE_LINE=prefix, STANDIN_PAUSE_FILE=file: at a line beginning with prefix it
//                          writes file.held, then waits (60 s at most) until file exists
//   STANDIN_REAL=path      hands the line on to that interpreter and ends with its status
//   STANDIN_ENDED=file     appends the line and a line end once it has ended
//   STANDIN_FAULT_LINE=prefix, STANDIN_FAULT_NTH=n (1 unless set), STANDIN_FAULT_WHEN=before
//   or after, STANDIN_FAULT_HOW=kill or hup: at the nth line beginning with prefix (counted
//   in the log, this one included) it kills itself, before or after handing the line on;
//   hup hangs up its parent first.
//
// It ends with status 0 unless the real interpreter gave another.
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string entry(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void show(const std::string& text) {
  std::cout << text << std::flush;
}

void append(const std::string& file, const std::string& line) {
  std::ofstream(file, std::ios::binary | std::ios::app) << line << '\n';
}

void replace(const std::string& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void waitSeconds(double s) {
  std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Lines of the log that satisfy `counts`.
template <typename Pred>
int countLogged(Pred counts) {
  std::ifstream in(entry("STANDIN_LOG"));
  int n = 0;
  for (std::string l; std::getline(in, l);) n += counts(l) ? 1 : 0;
  return n;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

void probe(const std::string& names) {
  std::istringstream words(names);
  std::string shown;
  for (std::string n; words >> n;) shown += "[" + entry(n.c_str()) + "]";
  show(shown + "\n" + fs::current_path().string() + "\n");
  termios raw{};
  ::tcgetattr(0, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(0, TCSANOW, &raw);
  unsigned char key = 0;
  if (::read(0, &key, 1) == 1) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "key %02x", key);
    show(hex);
  }
}

void answerVer(const std::string& line, const fs::path& answer) {
  std::error_code ec;
  if (line == "VER >VER.TXT" && fs::exists(answer))
    fs::copy_file(answer, "VER.TXT", fs::copy_options::overwrite_existing, ec);
  if (line == "ERASE VER.TXT") fs::remove("VER.TXT", ec);
}

bool isTransfer(const std::string& l) {
  return l == "SYS A:" || l == "COPY %WINBOOTDIR%\\COMMAND\\EBD\\COMMAND.COM A:";
}

void actOutFloppy(const std::string& line) {
  const std::string a = entry("FENRU_DRIVE_A");
  std::error_code ec;
  if (isTransfer(line)) {
    const int fails = std::atoi(entry("STANDIN_FLOPPY_FAILS").c_str());
    if (countLogged(isTransfer) > fails && !a.empty()) replace(a + "/COMMAND.COM", "");
    return;
  }
  if (line == "DELTREE /Y A:\\ >NUL") {
    if (a.empty()) return;
    for (const auto& e : fs::directory_iterator(a, ec))
      if (e.path().filename().string()[0] != '.') fs::remove_all(e.path(), ec);
    return;
  }
  const std::string head = "COPY ", tail = " A:";
  if (line.size() < head.size() + tail.size() || line.rfind(head, 0) != 0 ||
      !line.ends_with(tail))
    return;
  std::string src = line.substr(head.size(), line.size() - head.size() - tail.size());
  if (src.rfind("C:", 0) == 0 && src.size() >= 3)
    src = entry("FENRU_DRIVE_C") + "/" + replaceAll(src.substr(3), "\\", "/");
  const std::string name = fs::path(src).filename().string();
  const std::string refused = " " + entry("STANDIN_FLOPPY_REFUSES") + " ";
  if (refused.find(" " + name + " ") != std::string::npos) return;
  if (fs::is_regular_file(src) && !a.empty())
    fs::copy_file(src, fs::path(a) / name, fs::copy_options::overwrite_existing, ec);
}

void linger(const std::string& text) {
  ::signal(SIGHUP, SIG_IGN);  // before the fork: our end may hang it up at once
  if (::fork() != 0) return;
  waitSeconds(0.2);
  show(text);
  std::_Exit(0);
}

// Runs the real interpreter with our arguments; its exit status, 128 + signal when killed.
int runReal(const std::string& real, char** argv) {
  const pid_t child = ::fork();
  if (child == 0) {
    argv[0] = const_cast<char*>(real.c_str());
    ::execv(real.c_str(), argv);
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

[[noreturn]] void fault() {
  if (entry("STANDIN_FAULT_HOW") == "hup") ::kill(::getppid(), SIGHUP);
  ::kill(::getpid(), SIGKILL);
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string line = argc > 2 ? argv[2] : "";
  if (auto f = entry("STANDIN_PID"); !f.empty()) replace(f, std::to_string(::getppid()) + "\n");
  if (auto f = entry("STANDIN_HOLD"); !f.empty()) {
    replace(f, std::to_string(::getpid()) + "\n");
    waitSeconds(30);
    return 0;
  }
  if (auto f = entry("STANDIN_LOG"); !f.empty()) append(f, line);
  if (auto f = entry("STANDIN_LAST"); !f.empty()) replace(f, line);
  if (!entry("STANDIN_ECHO").empty()) show(line + "\n");
  if (auto say = entry("STANDIN_SAY"); !say.empty())
    show(replaceAll(replaceAll(say, "%1", argc > 1 ? argv[1] : ""), "%2", line));
  if (auto names = entry("STANDIN_PROBE"); !names.empty()) probe(names);
  if (auto f = entry("STANDIN_VER"); !f.empty()) answerVer(line, f);
  if (!entry("STANDIN_FLOPPY").empty()) actOutFloppy(line);
  if (auto text = entry("STANDIN_REPORT"); !text.empty()) replace("REPORT.TXT", text);
  if (auto text = entry("STANDIN_LINGER"); !text.empty()) linger(text);
  if (auto s = entry("STANDIN_SLEEP"); !s.empty()) waitSeconds(std::atof(s.c_str()));

  if (auto prefix = entry("STANDIN_PAUSE_LINE"); !prefix.empty() && line.rfind(prefix, 0) == 0) {
    const std::string release = entry("STANDIN_PAUSE_FILE");
    replace(release + ".held", line + "\n");
    for (int waited = 0; waited < 6000 && !fs::exists(release); ++waited) waitSeconds(0.01);
  }

  const std::string target = entry("STANDIN_FAULT_LINE");
  const std::string nth = entry("STANDIN_FAULT_NTH");
  const bool hit = !target.empty() && line.rfind(target, 0) == 0 &&
                   countLogged([&](const std::string& l) { return l.rfind(target, 0) == 0; }) ==
                       (nth.empty() ? 1 : std::atoi(nth.c_str()));
  const bool after = entry("STANDIN_FAULT_WHEN") == "after";
  if (hit && !after) fault();

  int status = 0;
  const std::string real = entry("STANDIN_REAL");
  const std::string ended = entry("STANDIN_ENDED");
  if (!real.empty()) {
    if (!hit && ended.empty()) {  // nothing left to do: become it
      argv[0] = const_cast<char*>(real.c_str());
      ::execv(real.c_str(), argv);
      return 127;
    }
    status = runReal(real, argv);
  }
  if (!ended.empty()) append(ended, line);
  if (hit) fault();
  return status;
}
