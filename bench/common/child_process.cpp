#include "child_process.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace bench {

void ChildServer::spawn(std::vector<std::string>& argv_text, const std::vector<std::string>& environment) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (!environment.empty()) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text(environment);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + argv_text[0]);
  }
  out_ = fds[0];
}

ChildServer::ChildServer(std::vector<std::string> argv_text) {
  spawn(argv_text, {});
  std::string line;
  char c;
  while (read(out_, &c, 1) == 1 && c != '\n') line += c;
  if (line.rfind("LISTENING ", 0) != 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(out_);
    throw std::runtime_error(argv_text[0] + " did not start: '" + line + "'");
  }
  port_ = std::stoi(line.substr(10));
}

ChildServer::ChildServer(std::vector<std::string> argv_text, const ForeignStart& start) {
  spawn(argv_text, start.environment);
  std::string line;
  std::size_t mark = std::string::npos;
  for (char c; mark == std::string::npos && read(out_, &c, 1) == 1;) {
    if (c != '\n') {
      line += c;
      continue;
    }
    mark = line.find(start.address_mark);
    if (mark == std::string::npos) line.clear();
  }
  if (mark == std::string::npos) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(out_);
    throw std::runtime_error(argv_text[0] + " did not show its address");
  }
  port_ = std::atoi(line.c_str() + mark + start.address_mark.size());
  drain_ = std::thread([fd = out_] {
    char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  });
}

ChildServer::~ChildServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (drain_.joinable()) drain_.join();  // the pipe's end came with the child's
  if (out_ >= 0) close(out_);
}

std::string ChildServer::stop() {
  std::string text;
  if (pid_ <= 0) return text;
  kill(pid_, SIGTERM);
  if (drain_.joinable()) {  // a foreign program's output is not kept
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    drain_.join();
    return text;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(out_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return text;
}

double ChildServer::cpu_seconds() const { return cpu_seconds_of("/proc/" + std::to_string(pid_)); }

long ChildServer::rss_kb() const { return rss_kb_of("/proc/" + std::to_string(pid_)); }

double cpu_seconds_of(const std::string& proc) {
  std::ifstream stat(proc + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields that follow start after its ')'.
  const auto close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(close_paren + 2));
  std::string field;
  // utime and stime are the 12th and 13th fields after the name.
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i)
    if (i >= 12) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long rss_kb_of(const std::string& proc) {
  std::ifstream status(proc + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    std::getline(status, key);
  }
  return 0;
}

ChildServing::ChildServing() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

void ChildServing::announce_and_wait(int port) const {
  std::printf("LISTENING %d\n", port);
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals_, &received);
}

std::string self_path() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "/proc/self/exe";
  path[n] = '\0';
  return path;
}

}  // namespace bench
