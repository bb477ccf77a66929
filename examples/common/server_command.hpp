#pragma once
// The command line of an example server: "--host" and "--port", with the
// usage, help and error texts of a click command.
//
//   auto parsed = parse_server_command(argc, argv, {.help = "Runs the ... server.", .default_port = 8001});
//   if (!parsed.options) return parsed.exit_code;   // --help (0) or a usage error (2)
//   serve(app, parsed.options->host, parsed.options->port);

#include <iosfwd>
#include <optional>
#include <string>

namespace tarn_agents::examples {

inline constexpr const char* LOOPBACK_HOST = "127.0.0.1";

struct ServerCommand {
  std::string help;                     // the command's help text
  std::string default_host = LOOPBACK_HOST;
  int default_port = 8001;
  // What ends the options' help texts ("Host to bind the server to.").
  std::string option_help_end = ".";
};

struct HostPort {
  std::string host;
  int port = 0;
};

struct ParsedCommand {
  std::optional<HostPort> options;  // none: the program ends with exit_code
  int exit_code = 0;
};

// "--host TEXT", "--port INTEGER" (0 to 65535), either also as
// "--name=value", and "--help". The help goes to `out`; usage errors go to
// `err` with exit code 2.
ParsedCommand parse_server_command(int argc, const char* const* argv, const ServerCommand& command, std::ostream& out,
                                   std::ostream& err);
ParsedCommand parse_server_command(int argc, const char* const* argv, const ServerCommand& command);

}  // namespace tarn_agents::examples
