#pragma once
// Starts one of the node scripts of this folder as a real protocol peer on a
// free loopback port and stops it again. The script prints
// "LISTENING <port>" on its standard output once it accepts connections.
// The npm packages come from `npm ci` in this folder (run by the set-up
// script).

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace interop {

inline std::string source_dir() {
  if (const char* dir = std::getenv("TARN_SOURCE_DIR")) return dir;
#ifdef TARN_SOURCE_DIR
  return TARN_SOURCE_DIR;
#else
  return ".";
#endif
}

class NodePeer {
 public:
  explicit NodePeer(const std::string& script, std::vector<std::string> args = {}) {
    const std::string path = source_dir() + "/tests/interop/" + script;
    // Standard output tells the port; standard input stays open while this
    // process lives, so the peer also ends when a test dies without stopping it.
    int fds[2], in[2];
    if (pipe2(fds, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<std::string> argv_text{"node", path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    close(in[0]);
    in_ = in[1];
    if (rc != 0) {
      close(fds[0]);
      close(in_);
      in_ = -1;
      throw std::runtime_error("cannot start node: " + std::to_string(rc));
    }
    out_ = fds[0];
    const std::string line = read_line();
    const std::string prefix = "LISTENING ";
    if (line.rfind(prefix, 0) != 0) {
      stop();
      throw std::runtime_error("node peer " + script + " did not start (did `npm ci` run in tests/interop?): '" +
                               line + "'");
    }
    port_ = std::stoi(line.substr(prefix.size()));
  }

  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;
  ~NodePeer() { stop(); }

  int port() const noexcept { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string read_line() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_ >= 0) {
      close(out_);
      out_ = -1;
    }
    if (in_ >= 0) {
      close(in_);
      in_ = -1;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  int port_ = 0;
};

}  // namespace interop
