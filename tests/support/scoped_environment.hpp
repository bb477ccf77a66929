#pragma once
// Environment variables changed for the life of a guard: each one it set,
// unset or was told of is given back the value it had before (or unset
// again) when the guard ends, so that a test leaves the process's
// environment as it found it however the test ends (a failed ASSERT, an
// exception), and later tests of the same program never see its values.
//
//   ScopedEnvironment env;
//   env.set("http_proxy", "http://127.0.0.1:9");
//   env.unset("NO_PROXY");
//   ScopedEnvironment loaded({"A", "B"});  // the code under test sets them

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn_agents::testing {

class ScopedEnvironment {
 public:
  // Remembers `names` as they are now, for code under test to change.
  explicit ScopedEnvironment(std::initializer_list<std::string_view> names = {}) {
    for (std::string_view name : names) remember(name);
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(std::string_view name, std::string_view value) {
    remember(name);
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
  }
  void unset(std::string_view name) {
    remember(name);
    ::unsetenv(std::string(name).c_str());
  }

 private:
  // The value before the guard first touched `name`; later changes keep it.
  void remember(std::string_view name) {
    for (const auto& [saved, value] : saved_)
      if (saved == name) return;
    std::optional<std::string> value;
    if (const char* now = std::getenv(std::string(name).c_str())) value = now;
    saved_.emplace_back(std::string(name), std::move(value));
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tarn_agents::testing
