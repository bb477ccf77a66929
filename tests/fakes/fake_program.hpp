#pragma once
// The command line every fake service program shares:
//   <program> [--<option> VALUE]... [--host HOST] [--port PORT]
// It prints "listening on <base address>" once the server is ready, so a
// script can wait for that line, and serves until SIGINT or SIGTERM.

#include <algorithm>
#include <csignal>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake_program {

struct Arguments {
  std::string host = "127.0.0.1";
  int port = 0;
  // The program's own options given, by name without the dashes.
  std::map<std::string, std::string> options;

  std::optional<std::string> option(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
};

// Reads the command line; nothing for an unknown option, a missing value or
// a port that is not a number.
inline std::optional<Arguments> parse(int argc, char** argv, const std::vector<std::string>& own_options) {
  Arguments out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc || arg.substr(0, 2) != "--") return std::nullopt;
    const std::string name(arg.substr(2));
    const std::string value = argv[++i];
    if (name == "host") {
      out.host = value;
    } else if (name == "port") {
      try {
        out.port = std::stoi(value);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    } else if (std::find(own_options.begin(), own_options.end(), name) != own_options.end()) {
      out.options[name] = value;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

inline int usage(const char* program, std::string_view synopsis) {
  std::cerr << "usage: " << program << " " << synopsis << "\n";
  return 2;
}

// Starts the server `make_server()` builds and serves until a stop signal.
// The signals are blocked before any server thread starts, so the waiting
// thread is the one that takes them.
template <class MakeServer>
int serve_until_stopped(const char* program, MakeServer make_server) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    auto server = make_server();
    server->start();
    std::cout << "listening on " << server->base_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server->stop();
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace fake_program
