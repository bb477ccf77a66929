#pragma once
// The ways a process, a server or a loop may end while the library still has
// work in flight, one row each. Each row's body runs in a child process of
// its own and ends it (std::exit, a return from main's equivalent, or a
// signal); the table (ending_test.cpp) checks the status it ended with and
// that it reported no fault.
//
// A file of rows adds them with a registrar of its own name:
//
//   const EndingRows server_rows{{
//       {"OffloadOutlivesAStoppedServer", [] { ...; std::exit(0); }},
//   }};

#include <functional>
#include <string>
#include <vector>

namespace tarn_agents::testing {

struct EndingRow {
  std::string name;  // a test name: letters and digits
  std::function<void()> body;  // runs in the child; must end the process
  int status = 0;              // the exit status the body asks for
  // A bound on a hang only: the child is ended with SIGALRM after this long.
  unsigned hang_bound_seconds = 120;
};

std::vector<EndingRow>& ending_rows();

struct EndingRows {
  explicit EndingRows(std::vector<EndingRow> rows) {
    for (auto& row : rows) ending_rows().push_back(std::move(row));
  }
};

}  // namespace tarn_agents::testing
