/*
 * Lets a test run a built program through the shell in a throwaway folder. runTool drains standard
 * output through a pipe and, once the program has ended, reads standard error from a file;
 * TempFolder supplies the folder.
 */
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Runs a built tool in a folder and keeps its status and both outputs.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

inline ToolRun runTool(const std::filesystem::path& folder, const std::string& commandLine) {
  // Lies beside the folder, not in it, so that neither the tool nor a listing of the folder meets
  // it.
  const std::filesystem::path errFile = folder.string() + ".stderr";
  std::string cmd = "cd '" + folder.string() + "' && " + commandLine + " 2>'" + errFile.string() + "'";
  ToolRun r;
  std::FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf{};
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) r.out.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (std::FILE* e = std::fopen(errFile.c_str(), "rb")) {
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), e)) > 0;) r.err.append(buf.data(), n);
    std::fclose(e);
  }
  std::filesystem::remove(errFile);
  return r;
}

// A fresh temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the final name over the X's, so it needs this writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "fenru-tool-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    // Taking the error code keeps remove_all from throwing, which in a destructor would end the
    // test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
