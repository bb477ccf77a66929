// fake_openai_server --script FILE [--host HOST] [--port PORT]
//
// Serves the scripted Chat Completions endpoint until SIGINT or SIGTERM.
// Prints "listening on <base address>" once ready, so a script can wait for
// that line and point OPENAI_BASE_URL at the address.

#include "fakes/openai/fake_openai_server.hpp"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

namespace {

int usage() {
  std::cerr << "usage: fake_openai_server --script FILE [--host HOST] [--port PORT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path;
  std::string host = "127.0.0.1";
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--script") {
      script_path = argv[++i];
    } else if (arg == "--host") {
      host = argv[++i];
    } else if (arg == "--port") {
      try {
        port = std::stoi(argv[++i]);
      } catch (const std::exception&) {
        return usage();
      }
    } else {
      return usage();
    }
  }
  if (script_path.empty()) return usage();

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    fake_openai::FakeOpenAIServer server(fake_openai::load_script(script_path), host, port);
    server.start();
    std::cout << "listening on " << server.base_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "fake_openai_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
