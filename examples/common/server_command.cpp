#include "examples/common/server_command.hpp"

#include <charconv>
#include <filesystem>
#include <iostream>
#include <string_view>

namespace tarn_agents::examples {

namespace {

std::string program_name(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr) return "server";
  return std::filesystem::path(argv[0]).filename().string();
}

ParsedCommand usage_error(std::ostream& err, const std::string& program, const std::string& message) {
  err << "Usage: " << program << " [OPTIONS]\n"
      << "Try '" << program << " --help' for help.\n\n"
      << "Error: " << message << "\n";
  return {std::nullopt, 2};
}

void print_help(std::ostream& out, const std::string& program, const ServerCommand& command) {
  out << "Usage: " << program << " [OPTIONS]\n\n"
      << "  " << command.help << "\n\n"
      << "Options:\n"
      << "  --host TEXT     Host to bind the server to" << command.option_help_end << "\n"
      << "  --port INTEGER  Port to bind the server to" << command.option_help_end << "\n"
      << "  --help          Show this message and exit.\n";
}

}  // namespace

ParsedCommand parse_server_command(int argc, const char* const* argv, const ServerCommand& command, std::ostream& out,
                                   std::ostream& err) {
  auto program = program_name(argc, argv);
  HostPort options{command.default_host, command.default_port};
  // Values are converted once every argument has been read, so "--help"
  // anywhere among the options wins over a bad value before it.
  std::optional<std::string_view> port_text;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended) return usage_error(err, program, "Got unexpected extra argument (" + std::string(arg) + ")");
    if (arg == "--help") {
      print_help(out, program, command);
      return {std::nullopt, 0};
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "--host" && name != "--port") {
      if (arg.starts_with("-")) return usage_error(err, program, "No such option: " + std::string(name));
      return usage_error(err, program, "Got unexpected extra argument (" + std::string(arg) + ")");
    }
    if (!value) {
      if (i + 1 >= argc) return usage_error(err, program, "Option '" + std::string(name) + "' requires an argument.");
      value = argv[++i];
    }
    if (name == "--host") {
      options.host = std::string(*value);
    } else {
      port_text = value;
    }
  }
  if (port_text) {
    int port = 0;
    auto [end, ec] = std::from_chars(port_text->data(), port_text->data() + port_text->size(), port);
    if (ec != std::errc() || end != port_text->data() + port_text->size()) {
      return usage_error(err, program,
                         "Invalid value for '--port': '" + std::string(*port_text) + "' is not a valid integer.");
    }
    // A port outside this range would wrap around when the socket is bound.
    if (port < 0 || port > 65535) {
      return usage_error(err, program,
                         "Invalid value for '--port': " + std::string(*port_text) + " is not in the range 0<=x<=65535.");
    }
    options.port = port;
  }
  return {options, 0};
}

ParsedCommand parse_server_command(int argc, const char* const* argv, const ServerCommand& command) {
  return parse_server_command(argc, argv, command, std::cout, std::cerr);
}

}  // namespace tarn_agents::examples
