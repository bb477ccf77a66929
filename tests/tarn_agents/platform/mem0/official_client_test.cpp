// The local memory service answers the official mem0 npm client: its ping,
// add and search succeed, and memories stay with their user id. This keeps
// the fake on the service's real wire.

#include <gtest/gtest.h>

#include "fakes/mem0/fake_mem0_server.hpp"

#include <boost/json/parse.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace json = boost::json;

namespace {

std::string source_dir() {
  const char* dir = std::getenv("TARN_SOURCE_DIR");
  return dir ? dir : ".";
}

struct NodeRun {
  int exit_code = -1;
  std::string output;
};

NodeRun run_node(const std::string& script, const std::string& argument) {
  const std::string command = "node '" + source_dir() + "/tests/interop/" + script + "' '" + argument + "' 2>&1";
  NodeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(OfficialMem0Client, AddAndSearchSucceedAgainstTheLocalService) {
  fake_mem0::FakeMem0Server service;
  service.start();
  NodeRun run = run_node("mem0_client_check.mjs", service.base_url());
  ASSERT_EQ(run.exit_code, 0) << "did `npm ci` run in tests/interop?\n" << run.output;

  json::value answer = json::parse(run.output);
  const auto& found = answer.at("found").at("results").as_array();
  ASSERT_EQ(found.size(), 1u) << run.output;
  EXPECT_EQ(found[0].at("memory"), json::value("My name is Alice and I like green tea"));
  EXPECT_TRUE(answer.at("other").at("results").as_array().empty());
  EXPECT_EQ(answer.at("added").as_array().size(), 1u);

  // What the client sent: its key as "Token <key>", the exchange under the user id.
  const auto adds = service.requests_to("/v3/memories/add/");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].headers.get("authorization"), "Token m0-interop");
  EXPECT_EQ(adds[0].body.at("user_id"), json::value("alice"));
  EXPECT_EQ(adds[0].body.at("messages").as_array().size(), 2u);
  const auto searches = service.requests_to("/v3/memories/search/");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].body.at("filters"), json::parse(R"({"user_id": "alice"})"));
  EXPECT_EQ(searches[0].body.at("top_k"), json::value(5));
}

}  // namespace
