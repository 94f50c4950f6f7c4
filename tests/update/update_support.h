#pragma once

// Real loopback servers and a scanner folder for the update and installation tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/program_fixture.h"

namespace fenru::update_test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spill(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Moves a file's modification time by the given offset from now (wget -N compares them).
inline void age(const fs::path& p, std::chrono::seconds fromNow) {
  fs::last_write_time(p, fs::file_time_type::clock::now() + fromNow);
}

// Runs a command line through sh and returns its first line of output.
inline std::string firstLine(const std::string& command) {
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed: " + command);
  char buf[512] = {};
  std::string line = std::fgets(buf, sizeof buf, p) ? buf : "";
  pclose(p);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A loopback server started through tests/lib/servers.py and stopped by its pid.
class Server {
 public:
  enum class Kind { Ftp, Http };
  Server(Kind kind, const fs::path& root) : log_(root.string() + ".log") {
    std::string line = firstLine(std::string("/usr/bin/python3 ") + FENRU_SERVERS_PY + " " +
                                 (kind == Kind::Ftp ? "ftp " : "http ") + quoted(root) +
                                 " --log " + quoted(log_));
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos) throw std::runtime_error("server did not start: " + line);
    address_ = line.substr(0, blank);
    pid_ = std::stol(line.substr(blank + 1));
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& address() const { return address_; }
  void stop() {
    if (pid_ <= 0) return;
    std::string cmd = std::string("/usr/bin/python3 ") + FENRU_SERVERS_PY + " stop " +
                      std::to_string(pid_);
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not stop %ld\n", pid_);
    pid_ = 0;
    std::error_code ec;
    fs::remove(log_, ec);
  }

 private:
  fs::path log_;
  std::string address_;
  long pid_ = 0;
};

// An address where nothing listens: a port bound here and never listened on, so connecting is
// refused. It stays bound until the tests end: given back, it could be handed to a server that
// a test running alongside starts.
inline std::string deadAddress() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// A temporary folder for server roots, removed with the object.
class TempRoot {
 public:
  TempRoot() {
    std::string tmpl = (fs::temp_directory_path() / "fenru-srv-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The scanner folder C:\AV with the real downloader as WGET.EXE; wget reads its times in UTC
// and no user configuration.
inline testing::FixtureOptions scannerFolder(std::vector<std::pair<std::string, std::string>> env) {
  testing::FixtureOptions o;
  o.cwd = "C:\\AV";
  o.env = {{"TZ", "UTC"}, {"HOME", "/nonexistent"}};
  o.env.insert(o.env.end(), env.begin(), env.end());
  return o;
}

inline void linkDownloader(testing::ProgramFixture& fx) {
  fs::create_symlink("/usr/bin/wget", fx.cwdHost() / "WGET.EXE");
}

// The names in a folder, sorted, for comparing what is left.
inline std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string n = e.path().filename().string();
    if (!n.empty() && n[0] != '.') out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace fenru::update_test
