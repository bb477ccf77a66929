#pragma once
// The frame of an example program: an error that reaches the end of `main`
// is reported on standard error and ends the program with exit status 1.
//
//   aio::awaitable<void> main_async();
//   int main() { return tarn_agents::examples::run_program([] { aio::run_blocking(main_async); }); }

#include <functional>

namespace tarn_agents::examples {

// Runs `body`; 0 when it returns, 1 after reporting "{kind}: {message}" (and
// the causes of a chained runtime error) when it throws.
int run_program(const std::function<void()>& body);
// The same for a body that chooses its own exit status.
int run_program_status(const std::function<int()>& body);

}  // namespace tarn_agents::examples
