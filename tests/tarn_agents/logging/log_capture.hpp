#pragma once
// Helpers for tests that read what the logger manager writes to standard error.

#include "tarn_agents/logging/logger_manager.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace logkit = tarn_agents::logkit;

namespace tarn_agents::testing {

// Removes ANSI colour sequences (ESC '[' digits 'm').
inline std::string strip_colors(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      auto m = text.find('m', i);
      if (m != std::string::npos) {
        i = m;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs `body` while standard error is captured; returns the captured lines.
template <class F>
std::vector<std::string> capture_stderr_lines(F&& body) {
  ::testing::internal::CaptureStderr();
  body();
  return lines_of(::testing::internal::GetCapturedStderr());
}

// Runs `body` while standard error is a pseudo-terminal (raw mode, so line
// ends stay "\n"); returns the lines written to it.
template <class F>
std::vector<std::string> capture_terminal_lines(F&& body) {
  int master = -1;
  int slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return {};
  }
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(slave, STDERR_FILENO);
  body();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(slave);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(master);
  return lines_of(text);
}

inline std::vector<std::string> keys_of(const boost::json::object& o) {
  std::vector<std::string> keys;
  for (const auto& item : o) keys.emplace_back(item.key());
  return keys;
}

// Puts the manager back into its default state between tests.
class LoggerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    tarn_agents::LoggerManager manager;
    tarn_agents::LoggerManager::restore_default_pii_initializer();
    manager.set_output_format("standardized");
    manager.set_level(logkit::INFO);
  }
};

}  // namespace tarn_agents::testing
