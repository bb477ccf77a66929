#pragma once
// Runs a test program of the project's own to its end and gives back how it
// ended and what it wrote to its standard error. The program's own alarm
// bounds the run.

#include <string>
#include <vector>

namespace tarn_agents::testing {

struct ProgramRun {
  int status = -1;     // as waitpid gives it; -1 when it could not start
  std::string errors;  // its standard error
};

ProgramRun run_program(const char* path, const std::vector<std::string>& args = {});

}  // namespace tarn_agents::testing
