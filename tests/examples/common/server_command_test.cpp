#include "examples/common/server_command.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using tarn_agents::examples::parse_server_command;
using tarn_agents::examples::ServerCommand;

struct Outcome {
  tarn_agents::examples::ParsedCommand parsed;
  std::string out;
  std::string err;
};

Outcome parse(std::vector<const char*> args,
             ServerCommand command = {.help = "Runs the LangGraph Weather A2A server.", .default_port = 8001}) {
  args.insert(args.begin(), "/path/to/hello_server");
  std::ostringstream out;
  std::ostringstream err;
  auto parsed = parse_server_command(static_cast<int>(args.size()), args.data(), command, out, err);
  return {parsed, out.str(), err.str()};
}

TEST(ServerCommand, TakesHostAndPortInBothFormsWithDefaults) {
  struct Case {
    std::vector<const char*> args;
    const char* host;
    int port;
  } cases[] = {
      {{}, "127.0.0.1", 8001},
      {{"--port", "9100"}, "127.0.0.1", 9100},
      {{"--port=9100", "--host=0.0.0.0"}, "0.0.0.0", 9100},
      {{"--host", "localhost", "--port", "0"}, "localhost", 0},
      {{"--port", "9100", "--"}, "127.0.0.1", 9100},  // "--" ends the options
  };
  for (const auto& c : cases) {
    auto outcome = parse(c.args);
    ASSERT_TRUE(outcome.parsed.options);
    EXPECT_EQ(outcome.parsed.options->host, c.host);
    EXPECT_EQ(outcome.parsed.options->port, c.port);
  }
}

TEST(ServerCommand, RefusesBadInputWithAUsageErrorAndExitCodeTwo) {
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"--port", "abc"}, "Error: Invalid value for '--port': 'abc' is not a valid integer.\n"},
      {{"--port", "70000"}, "Error: Invalid value for '--port': 70000 is not in the range 0<=x<=65535.\n"},
      {{"--port", "-1"}, "Error: Invalid value for '--port': -1 is not in the range 0<=x<=65535.\n"},
      {{"--port"}, "Error: Option '--port' requires an argument.\n"},
      {{"--verbose"}, "Error: No such option: --verbose\n"},
      {{"extra"}, "Error: Got unexpected extra argument (extra)\n"},
      {{"--", "--port"}, "Error: Got unexpected extra argument (--port)\n"},
  };
  for (const auto& [args, error] : cases) {
    auto outcome = parse(args);
    EXPECT_FALSE(outcome.parsed.options);
    EXPECT_EQ(outcome.parsed.exit_code, 2);
    EXPECT_EQ(outcome.err, std::string("Usage: hello_server [OPTIONS]\nTry 'hello_server --help' for help.\n\n") + error);
  }
}

TEST(ServerCommand, HelpShowsTheCommandTextAndEndsNormally) {
  // Also after a value that would not convert: help wins.
  auto outcome = parse({"--port", "abc", "--help"});
  EXPECT_FALSE(outcome.parsed.options);
  EXPECT_EQ(outcome.parsed.exit_code, 0);
  EXPECT_EQ(outcome.out,
            "Usage: hello_server [OPTIONS]\n\n"
            "  Runs the LangGraph Weather A2A server.\n\n"
            "Options:\n"
            "  --host TEXT     Host to bind the server to.\n"
            "  --port INTEGER  Port to bind the server to.\n"
            "  --help          Show this message and exit.\n");
}

TEST(ServerCommand, OptionHelpTextsMayEndWithoutAFullStop) {
  auto outcome = parse({"--help"}, {.help = "Run the Data Visualization A2A server.", .option_help_end = ""});
  EXPECT_EQ(outcome.out,
            "Usage: hello_server [OPTIONS]\n\n"
            "  Run the Data Visualization A2A server.\n\n"
            "Options:\n"
            "  --host TEXT     Host to bind the server to\n"
            "  --port INTEGER  Port to bind the server to\n"
            "  --help          Show this message and exit.\n");
}

}  // namespace
