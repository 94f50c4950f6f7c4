/*
 * Builds a temporary tree, a session whose drives are folders in it, and an interpreter on that
 * session. Both run and batch end in capture, which points the session's three streams at memory
 * files for one call and reads the results back. The session outlives each call, so the current
 * folder, variables and error level carry over from one run to the next.
 */
#pragma once

// An interpreter session over temporary drives C:, A: and Z:, run in-process. Each run
// captures what the command wrote to its output and error streams.
//
//   TestShell sh;                    // C:\ is current
//   sh.write("c/A.TXT", "hi");
//   auto r = sh.run("COPY A.TXT Z:\\");
//   EXPECT_EQ(r.out, "        1 file(s) copied\r\n");

#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "../dos/temp_tree.h"
#include "shell/interpreter.h"
#include "shell/session.h"

namespace fenru::testing {

namespace fs = std::filesystem;

class TestShell {
 public:
  struct Output {
    std::string out, err;
  };

  TestShell() : session_(makeSession()), interpreter_(session_) {}
  TestShell(const TestShell&) = delete;
  TestShell& operator=(const TestShell&) = delete;

  void setEnv(const std::string& name, const std::string& value) { session_.env.set(name, value); }

  shell::Session& session() { return session_; }
  shell::Interpreter& interpreter() { return interpreter_; }
  // The first part of rel picks the drive folder, c, a or z; other names lie outside the drives.
  // It must be relative, because an absolute path would replace the root.
  fs::path host(std::string_view rel) const { return tree_.root() / rel; }

  void write(std::string_view rel, std::string_view text = "x") const { tree_.file(rel, text); }
  void mkdir(std::string_view rel) const { tree_.dir(rel); }
  std::string read(std::string_view rel) const {
    std::ifstream in(host(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(std::string_view rel) const {
    // The link itself is looked at, so a link whose target is gone still counts as existing.
    std::error_code ec;
    return fs::exists(fs::symlink_status(host(rel), ec));
  }
  // An executable shell script: a host program the interpreter can start.
  void script(std::string_view rel, std::string_view body) const {
    write(rel, "#!/bin/sh\n" + std::string(body) + "\n");
    // Without an add option this replaces the mode, giving 0744, so just the owner can run the
    // script.
    fs::permissions(host(rel), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  Output run(std::string_view line, std::string_view input = "") {
    return capture(input, [&] { interpreter_.runLine(line); });
  }
  // Writes C:\TEST.BAT and runs it as "TEST" with the given arguments.
  Output batch(std::string_view text, std::string_view args = "", std::string_view input = "") {
    write("c/TEST.BAT", text);
    return run("TEST" + std::string(args.empty() ? "" : " ") + std::string(args), input);
  }

  template <typename F>
  Output capture(std::string_view input, F&& body) {
    // Files in memory, unlike pipes, cannot fill up and block a command that runs in this same
    // process with nobody reading.
    int in = ::memfd_create("in", MFD_CLOEXEC), out = ::memfd_create("out", MFD_CLOEXEC),
        err = ::memfd_create("err", MFD_CLOEXEC);
    // Writing leaves the offset at the end, hence the rewind before the command reads.
    if (::write(in, input.data(), input.size()) < 0) {}
    ::lseek(in, 0, SEEK_SET);
    const shell::Streams saved = session_.io;
    session_.io = {in, out, err};
    body();
    // The old streams return before the descriptors are closed, so the session never keeps closed
    // ones.
    session_.io = saved;
    Output o{slurp(out), slurp(err)};
    ::close(in);
    ::close(out);
    ::close(err);
    return o;
  }

 private:
  static std::string slurp(int fd) {
    std::string s;
    char buf[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }

  shell::Session makeSession() {
    std::vector<std::pair<std::string, std::string>> entries{
        {"FENRU_DRIVE_C", tree_.dir("c")},
        {"FENRU_DRIVE_A", tree_.dir("a")},
        {"FENRU_DRIVE_Z", tree_.dir("z")},
        {"PATH", "/usr/bin:/bin"},
    };
    Environment env = Environment::fromList(std::move(entries));
    // The drives are read from env before the next statement moves it away.
    auto drives = dos::DriveMap::fromEnvironment(env);
    return shell::Session::fromEnvironment(std::move(env), std::move(drives), dos::Location{'C', {}},
                                           tree_.root() / "bin" / "fenru-command");
  }

  // Members are built in this order: the session needs the tree's folders, and the interpreter
  // needs the session.
  TempTree tree_;
  shell::Session session_;
  shell::Interpreter interpreter_;
};

}  // namespace fenru::testing
