#pragma once
// Runs a built example program as its user would: in a working directory of
// its own, with the given standard input, collecting its exit status, its
// standard output byte for byte and its standard error. Every process it
// starts carries a marker in its environment, so a test can tell whether
// any of them outlived the program.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace example_programs {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;  // the exit status; 128 + N when killed by signal N
  std::string out;
  std::string err;
  std::string marker;  // the value of TARN_PROGRAM_RUN in its environment
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A fresh directory under the system's temporary directory, removed with
// the object.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("tarn-program-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string examples_bin_dir() {
  if (const char* dir = std::getenv("TARN_BINARY_DIR")) return std::string(dir) + "/examples/bin";
  return TARN_EXAMPLES_BIN_DIR;
}

// `text` quoted for the shell.
inline std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `program` from <build>/examples/bin with `args` in `work_dir`, with
// `input` on its standard input; a program still running after two minutes
// is killed.
inline ProgramRun run_example(const std::string& program, const fs::path& work_dir, const std::string& input = "",
                              const std::vector<std::string>& args = {}) {
  static int runs = 0;
  ProgramRun run;
  run.marker = std::to_string(::getpid()) + "-" + std::to_string(++runs);
  write_file(work_dir / "stdin.txt", input);
  std::string command = "cd " + shell_quoted(work_dir.string()) + " && TARN_PROGRAM_RUN=" + run.marker +
                        " timeout -s KILL 120 " + shell_quoted(examples_bin_dir() + "/" + program);
  for (const std::string& arg : args) command += " " + shell_quoted(arg);
  command += " <stdin.txt >stdout.txt 2>stderr.txt";
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  run.out = read_file(work_dir / "stdout.txt");
  run.err = read_file(work_dir / "stderr.txt");
  return run;
}

// The ids of live processes that inherited the run's marker.
inline std::vector<std::string> processes_left_by(const ProgramRun& run) {
  std::vector<std::string> left;
  const std::string needle = "TARN_PROGRAM_RUN=" + run.marker + std::string(1, '\0');
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environ = read_file(entry.path() / "environ") + std::string(1, '\0');
    if (environ.find(needle) != std::string::npos) left.push_back(name);
  }
  return left;
}

}  // namespace example_programs
