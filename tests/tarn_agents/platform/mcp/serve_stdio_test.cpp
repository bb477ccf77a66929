// A stdio server whose standard input and output are regular files
// (`server < requests.jsonl > answers.jsonl`) or /dev/null: it reads the lines
// with ordinary reads, answers each, keeps its bound on a line's length, and
// returns at the end of the file as it does when a pipe closes; a pipe is
// given back in the blocking mode it came in.

#include <gtest/gtest.h>

#include "tarn_agents/platform/mcp/serve_stdio.hpp"

#include <boost/json/parse.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace aio = tarn_agents::aio;
namespace mcp = tarn_agents::mcp;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

aio::awaitable<mcp::CallToolResult> echo_message(json::object arguments) {
  co_return mcp::CallToolResult::text("Echo: " + std::string(arguments.at("message").as_string()));
}

std::string file_text(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<json::value> answer_lines(const std::string& text) {
  std::vector<json::value> answers;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) answers.push_back(json::parse(line));
  return answers;
}

// Serves `input_path` into a fresh file and gives back what was written.
std::string serve_file(const mcp::Server& server, const fs::path& input_path, const fs::path& output_path,
                       std::size_t max_message_bytes) {
  const int input = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
  const int output = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(input, 0);
  EXPECT_GE(output, 0);
  mcp::serve_stdio(server, input, output, max_message_bytes);
  ::close(input);
  ::close(output);
  return file_text(output_path);
}

TEST(ServeStdio, AnswersAFileOfRequestsAndReturnsAtItsEnd) {
  mcp::Server server("file-fed");
  json::object schema{{"type", "object"}, {"properties", {{"message", {{"type", "string"}}}}}};
  server.add_tool(mcp::ServerTool("echo", "Echoes its message", schema, echo_message));

  const fs::path dir = fs::path(::testing::TempDir()) / ("serve_stdio_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::size_t max_message_bytes = 4096;
  {
    std::ofstream requests(dir / "requests.jsonl");
    requests << R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
             << "\n"
             << R"({"jsonrpc":"2.0","method":"notifications/initialized"})" << "\n"
             << R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" << "\n"
             // Past the bound: answered with an error, and the lines after it are served.
             << R"({"jsonrpc":"2.0","id":9,"method":"tools/list","params":{"pad":")" << std::string(2 * max_message_bytes, 'x')
             << "\"}}\n"
             // The last line has no line break: the end of the file ends it.
             << R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"message":"hi"}}})";
  }
  auto answers = answer_lines(serve_file(server, dir / "requests.jsonl", dir / "answers.jsonl", max_message_bytes));
  // The refusal is written when the long line is read, which may come before
  // the answers to the lines read with it.
  const auto refusal = std::find_if(answers.begin(), answers.end(), [](const json::value& a) { return a.at("id").is_null(); });
  ASSERT_NE(refusal, answers.end());
  EXPECT_EQ(refusal->at("error").at("message"), "Request larger than 4096 bytes");
  answers.erase(refusal);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].at("id"), 1);
  EXPECT_EQ(answers[0].at("result").at("serverInfo").at("name"), "file-fed");
  EXPECT_EQ(answers[1].at("id"), 2);
  EXPECT_EQ(answers[1].at("result").at("tools").at(0).at("name"), "echo");
  EXPECT_EQ(answers[2].at("id"), 3);
  EXPECT_EQ(answers[2].at("result").at("content").at(0).at("text"), "Echo: hi");

  // A pipe is watched, and is given back in the blocking mode it came in:
  // the mode is shared with the process's own standard input or output.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string list_request = R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})" "\n";
  ASSERT_EQ(::write(pipe_ends[1], list_request.data(), list_request.size()), static_cast<ssize_t>(list_request.size()));
  ::close(pipe_ends[1]);
  const int piped_output = ::open((dir / "piped.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  mcp::serve_stdio(server, pipe_ends[0], piped_output, max_message_bytes);
  EXPECT_EQ(::fcntl(pipe_ends[0], F_GETFL) & O_NONBLOCK, 0);
  ::close(pipe_ends[0]);
  ::close(piped_output);
  EXPECT_EQ(answer_lines(file_text(dir / "piped.jsonl")).at(0).at("id"), 4);

  // /dev/null, which epoll cannot watch either, is an input that ends at once.
  EXPECT_EQ(serve_file(server, "/dev/null", dir / "nothing.jsonl", max_message_bytes), "");
  fs::remove_all(dir);
}

}  // namespace
