#include "examples/common/program.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <exception>
#include <iostream>

namespace common = tarn_agents::common;

namespace tarn_agents::examples {

namespace {

void report(const std::exception& e) {
  std::cerr << common::error_kind(e) << ": " << e.what() << "\n";
  if (auto* runtime = dynamic_cast<const common::RuntimeError*>(&e); runtime && runtime->cause()) {
    try {
      std::rethrow_exception(runtime->cause());
    } catch (const std::exception& cause) {
      std::cerr << "Caused by: ";
      report(cause);
    } catch (...) {
    }
  }
}

}  // namespace

int run_program(const std::function<void()>& body) {
  return run_program_status([&body] {
    body();
    return 0;
  });
}

int run_program_status(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    report(e);
  } catch (...) {
    std::cerr << "Exception: unknown error\n";
  }
  return 1;
}

}  // namespace tarn_agents::examples
