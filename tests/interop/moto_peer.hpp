#pragma once
// Starts moto_server, a real S3-compatible server, on a free loopback port
// and stops it again by its process id. When moto_server is not installed
// (scripts/setup.sh installs it with pip), `skip_reason()` says so and the
// tests that need it are skipped with that text.

#include "support/free_port.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace interop {

class MotoPeer {
 public:
  MotoPeer() {
    if (!on_path("moto_server")) {
      skip_reason_ = "moto_server is not installed: run scripts/setup.sh (pip install 'moto[server]')";
      return;
    }
    port_ = tarn_agents::testing::free_port();
    const std::string port_text = std::to_string(port_);
    std::vector<std::string> args{"moto_server", "-H", "127.0.0.1", "-p", port_text};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its request log would drown the test output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "moto_server", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      skip_reason_ = "moto_server could not be started (error " + std::to_string(rc) + ")";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!accepts(port_)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        skip_reason_ = "moto_server exited at start-up";
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        skip_reason_ = "moto_server did not accept connections within 30 s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  MotoPeer(const MotoPeer&) = delete;
  MotoPeer& operator=(const MotoPeer&) = delete;
  ~MotoPeer() { stop(); }

  // Empty when the server runs.
  const std::string& skip_reason() const noexcept { return skip_reason_; }
  int port() const noexcept { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  // One server for the whole test program, started on first use.
  static MotoPeer& shared() {
    static MotoPeer peer;
    return peer;
  }

 private:
  static bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    std::size_t pos = 0;
    while (pos <= dirs.size()) {
      std::size_t colon = dirs.find(':', pos);
      if (colon == std::string::npos) colon = dirs.size();
      const std::string candidate = dirs.substr(pos, colon - pos) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) return true;
      pos = colon + 1;
    }
    return false;
  }

 private:
  static bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string skip_reason_;
};

}  // namespace interop
