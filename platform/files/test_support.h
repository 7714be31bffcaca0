// Helpers for the tests of the file layer: a scratch directory removed
// afterwards, whole-file reads and writes through the standard library, and
// a child process that holds an open while the parent probes it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace kor::platform::testing {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kor-files-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Every name in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

inline void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a program a test ran printed (output and errors together) and its
// exit status.
struct ProgramRun {
  std::string output;
  int exitStatus = -1;
};

// Runs the program that the environment variable `program_variable` names
// with `args` (each quoted), bounded by `seconds` so that a program waiting
// on its input cannot stall the run; `scratch` takes its output.
inline ProgramRun RunProgram(const ScratchDirectory& scratch, const char* program_variable,
                             const std::vector<std::string>& args, int seconds = 60) {
  const char* program = std::getenv(program_variable);
  EXPECT_NE(program, nullptr) << program_variable;
  if (program == nullptr) return {};
  std::string command = "timeout " + std::to_string(seconds) + " '" + std::string(program) + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " > '" + (scratch / "out") + "' 2>&1; echo $? > '" + (scratch / "rc") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return ProgramRun{ReadWholeFile(scratch / "out"), std::atoi(ReadWholeFile(scratch / "rc").c_str())};
}

inline bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// A forked child that runs `hold` (which opens something and returns 0 on
// success), tells the parent, and keeps what it opened until Release() or
// the end of the object; then it exits without running any destructors.
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<std::uint32_t()>& hold) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const std::uint32_t rc = hold();
      const unsigned char report = rc == 0 ? 0 : 1;
      if (write(ready[1], &report, 1) != 1) _exit(2);
      unsigned char byte;
      while (read(release[0], &byte, 1) < 0) {
      }
      _exit(rc == 0 ? 0 : 1);
    }
    close(ready[1]);
    close(release[0]);
    releaseFd_ = release[1];
    unsigned char report = 1;
    held_ = read(ready[0], &report, 1) == 1 && report == 0;
    close(ready[0]);
  }
  ~HoldingChild() { Release(); }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // Whether the child's open succeeded.
  bool held() const { return held_; }

  // Lets the child close and exit, and waits for it.
  void Release() {
    if (releaseFd_ >= 0) {
      close(releaseFd_);
      releaseFd_ = -1;
    }
    Reap();
  }

  // Kills the child without letting it close anything.
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    Release();
  }

 private:
  void Reap() {
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  int releaseFd_ = -1;
  bool held_ = false;
};

}  // namespace kor::platform::testing
