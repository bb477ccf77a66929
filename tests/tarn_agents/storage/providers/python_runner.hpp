#pragma once
// Runs a python3 script with some input on its standard input and returns
// its standard output; for checking our pickles against CPython's own.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tarn_agents::testing {

inline bool python3_available() { return std::system("python3 -c 'import pickle' >/dev/null 2>&1") == 0; }

inline std::string run_python(const std::string& script, const std::string& input) {
  char dir_template[] = "/tmp/tarn-pickle-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) throw std::runtime_error("mkdtemp failed");
  const std::string base = dir;
  std::ofstream(base + "/script.py") << script;
  std::ofstream(base + "/input", std::ios::binary) << input;
  const std::string command = "python3 " + base + "/script.py < " + base + "/input > " + base + "/output 2> " +
                              base + "/error";
  const int status = std::system(command.c_str());
  std::stringstream out, err;
  out << std::ifstream(base + "/output", std::ios::binary).rdbuf();
  err << std::ifstream(base + "/error").rdbuf();
  std::system(("rm -rf " + base).c_str());
  if (status != 0) throw std::runtime_error("python3 failed: " + err.str());
  return out.str();
}

}  // namespace tarn_agents::testing
