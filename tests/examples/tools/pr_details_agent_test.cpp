// The pull-request tool: its own runs against the local connector platform,
// and a ReAct agent that answers with it through the local model server,
// where a subclass of the tool takes its repository owner from per-tool
// configuration: the agent's default, a request's "tool_configs" override
// or flat metadata, through arun and over A2A (the request's metadata).

#include "examples/tools/pr_details_ordo_tool.hpp"

#include "fakes/connector_platform/fake_connector_platform.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"

#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/tools/tool_config_injector.hpp"
#include "tarn_agents/utils/a2a_connector.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;
namespace json = boost::json;
using fake_connector_platform::Answer;
using fake_connector_platform::FakeConnectorPlatform;
using tarn_agents::examples::pr_details_ordo_tool::GitHubPRDetailsTool;
using namespace tarn_agents;

namespace {

std::shared_ptr<const ORDOConnector> connector_to(const FakeConnectorPlatform& platform) {
  return std::make_shared<const ORDOConnector>(platform.base_url(), std::string("key"));
}

json::value run_tool(GitHubPRDetailsTool& tool, json::object args) {
  return aio::run_blocking([&] { return tool.ainvoke(std::move(args)); }).json();
}

class PRDetailsTool : public testing::Test {
 protected:
  void SetUp() override { platform_.start(); }
  FakeConnectorPlatform platform_{"key"};
};

TEST_F(PRDetailsTool, FetchesEachNumberInOrderWithoutBodies) {
  auto tool = std::make_shared<GitHubPRDetailsTool>(connector_to(platform_));
  EXPECT_EQ(tool->name, "github_prs_details");
  json::value result = run_tool(*tool, {{"repository", "owner/repo"}, {"pr_numbers", json::array{1, 2, 1, 404}}});
  const auto& output = result.at("output").as_array();
  ASSERT_EQ(output.size(), 3u);  // 404 is left out, 1 is listed twice
  EXPECT_EQ(output[0].at("title"), "Add README");
  EXPECT_EQ(output[1].at("title"), "Fix typo in docs");
  for (const auto& pull : output) {
    for (const char* body : {"body", "body_html", "body_text"}) EXPECT_FALSE(pull.as_object().contains(body));
    EXPECT_TRUE(pull.as_object().contains("additions"));
  }
  const auto inputs = platform_.inputs_of("github", "get_pull");
  ASSERT_EQ(inputs.size(), 4u);  // one call per number: a 404 is not tried again
  EXPECT_EQ(inputs[0], (json::object{{"owner", "owner"}, {"repo", "repo"}, {"pull_number", 1}}));
  EXPECT_EQ(inputs[1].at("pull_number"), 2);

  struct Case {
    const char* repository;
    json::object first_input;
  };
  for (const auto& c : std::vector<Case>{{"hello-world", {{"owner", "octo-org"}, {"repo", "hello-world"}, {"pull_number", 1}}},
                                         {"/repo", {{"owner", ""}, {"repo", "repo"}, {"pull_number", 1}}}}) {
    run_tool(*tool, {{"repository", c.repository}, {"pr_numbers", json::array{1}}});
    EXPECT_EQ(platform_.inputs_of("github", "get_pull").back(), c.first_input);
  }
  const auto calls = platform_.inputs_of("github", "get_pull").size();
  EXPECT_THROW(run_tool(*tool, {{"repository", "a/b/c"}, {"pr_numbers", json::array{1}}}), common::ValueError);
  EXPECT_EQ(platform_.inputs_of("github", "get_pull").size(), calls);
  EXPECT_THROW(run_tool(*tool, {{"repository", "a/b"}, {"pr_numbers", json::array{}}}), common::ValidationError);

  EXPECT_EQ(run_tool(*tool, {{"repository", "a/b"}, {"pr_numbers", json::array{404}}}), json::parse(R"({"output": []})"));
  platform_.set_endpoint("github", "list_projects", [](const json::object&) {
    return Answer::json(json::parse(R"({"data": [], "meta": {"has_next": false}})"));
  });
  EXPECT_EQ(run_tool(*tool, {{"repository", "a/b"}, {"pr_numbers", json::array{1}}}),
            json::parse(R"({"output": "ORDO Connector is unavailable."})"));
}

// The owner of a repository given without one.
class OwnerSchema : public ConfigSchema, public std::enable_shared_from_this<OwnerSchema> {
 public:
  std::string name() const override { return "OwnerConfig"; }
  std::vector<std::string> field_names() const override { return {"owner"}; }
  std::set<std::string> required_field_names() const override { return {"owner"}; }
  ToolConfigPtr validate(const json::object& values) const override {
    const json::value* owner = values.if_contains("owner");
    if (!owner) throw common::ValidationError("owner", "Field required");
    if (!owner->is_string()) throw common::ValidationError("owner", "Input should be a valid string");
    return std::make_shared<ToolConfig>(ToolConfig{shared_from_this(), json::object{{"owner", *owner}}});
  }
};

class ConfiguredPRTool : public GitHubPRDetailsTool, public HasToolConfigSchema {
 public:
  using GitHubPRDetailsTool::GitHubPRDetailsTool;
  ConfigSchemaPtr tool_config_schema() const override {
    static const ConfigSchemaPtr schema = std::make_shared<OwnerSchema>();
    return schema;
  }
  aio::awaitable<chat::ToolOutput> arun(json::object args, const chat::RunConfig& config) override {
    ToolConfigPtr owner = get_tool_config(*this, config);
    const std::string repository(args.at("repository").as_string());
    if (owner && repository.find('/') == std::string::npos) {
      args["repository"] = std::string(owner->values.at("owner").as_string()) + "/" + repository;
    }
    chat::ToolOutput output = co_await GitHubPRDetailsTool::arun(std::move(args), config);
    co_return output;
  }
};

constexpr const char* PR_DETAILS_SCRIPT = R"({"loop": true, "responses": [
  {"when": {"last_role": "user"},
   "tool_calls": [{"name": "github_prs_details", "arguments": {"repository": "hello-world", "pr_numbers": [1000, 1500]}}]},
  {"when": {"last_role": "tool", "contains": "Speed up the parser"},
   "reply": "#1000 Speed up the parser (merged); #1500 Drop the legacy exporter (open)."},
  {"when": {"last_role": "tool"}, "reply": "No pull requests found."}
]})";

class PRDetailsAgent : public PRDetailsTool {
 protected:
  void SetUp() override {
    PRDetailsTool::SetUp();
    model_.start();
    base_url_ = std::make_unique<fake_openai::ScopedEnv>("OPENAI_BASE_URL", model_.base_url());
    LangGraphReactAgentOptions options;
    options.model = "openai/gpt-4.1";
    options.tools = ToolList{std::make_shared<ConfiguredPRTool>(connector_to(platform_))};
    options.tool_configs = json::object{{"github_prs_details", json::object{{"owner", "octo-org"}}}};
    agent_ = std::make_shared<LangGraphReactAgent>("GitHubPRDetailsAgent",
                                                   "You are a helpful assistant for retrieving PR data based on PR numbers",
                                                   std::move(options));
  }

  // The answer, the owner the platform was asked for, and the tool result
  // the model saw.
  struct Outcome {
    std::string answer;
    std::string owner;
    std::string tool_result;
  };
  Outcome ask(std::optional<json::value> metadata) {
    RunArgs args;
    args.metadata = std::move(metadata);
    auto result = aio::run_blocking([&] { return agent_->arun("Details of PRs 1000 and 1500 in hello-world?", std::move(args)); });
    return outcome(std::string(result.get<json::value>("output").as_string()));
  }
  Outcome outcome(std::string answer) const {
    const auto requests = model_.requests();
    const auto& last_message = requests.back().body.at("messages").as_array().back();
    return {std::move(answer), std::string(platform_.inputs_of("github", "get_pull").back().at("owner").as_string()),
            std::string(last_message.at("content").as_string())};
  }

  fake_openai::ScopedEnv api_key_{"OPENAI_API_KEY", "sk-test"};
  fake_openai::FakeOpenAIServer model_{fake_openai::parse_script(json::parse(PR_DETAILS_SCRIPT))};
  std::unique_ptr<fake_openai::ScopedEnv> base_url_;
  std::shared_ptr<LangGraphReactAgent> agent_;
};

const std::string ANSWER = "#1000 Speed up the parser (merged); #1500 Drop the legacy exporter (open).";

TEST_F(PRDetailsAgent, AnswersWithTheToolAndEachRequestsOwner) {
  Outcome plain = ask(std::nullopt);
  EXPECT_EQ(plain.answer, ANSWER);
  EXPECT_EQ(plain.owner, "octo-org");
  EXPECT_NE(plain.tool_result.find("Drop the legacy exporter"), std::string::npos) << plain.tool_result;
  EXPECT_EQ(plain.tool_result.find("Long description"), std::string::npos) << plain.tool_result;
  EXPECT_EQ(plain.tool_result.find("body"), std::string::npos) << plain.tool_result;

  struct Case {
    const char* name;
    const char* metadata;
    const char* owner;
  };
  const std::vector<Case> cases = {
      {"a per-tool override", R"({"tool_configs": {"github_prs_details": {"owner": "acme"}}})", "acme"},
      {"flat metadata", R"({"owner": "flat-org", "user": "u1"})", "flat-org"},
      {"an override for another tool", R"({"tool_configs": {"other_tool": {"owner": "acme"}}})", "octo-org"},
      {"an override the schema rejects falls back to the agent default",
       R"({"tool_configs": {"github_prs_details": {"owner": 5}}})", "octo-org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome configured = ask(json::parse(c.metadata));
    EXPECT_EQ(configured.owner, c.owner);
    EXPECT_EQ(configured.answer, ANSWER);
  }
  // After an override, a plain request is back on the agent default.
  EXPECT_EQ(ask(std::nullopt).owner, "octo-org");
}

TEST_F(PRDetailsAgent, TakesTheOverrideFromTheMetadataOfAnA2ARequest) {
  a2a::AgentCard card;
  card.name = "GitHubPRDetailsAgent";
  card.description = "Answers about pull requests.";
  card.version = "1.0.0";
  card.capabilities.streaming = true;
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  net::Server http({.threads = 1});
  to_a2a(agent_, card).mount(http);
  card.url = "http://127.0.0.1:" + std::to_string(http.start()) + "/";

  for (auto [metadata, owner] : std::vector<std::pair<json::object, std::string>>{
           {json::object{{"tool_configs", json::object{{"github_prs_details", json::object{{"owner", "acme"}}}}}}, "acme"},
           {json::object{}, "octo-org"}}) {
    json::object kwargs{{"metadata", metadata}};
    json::object reply = aio::run_blocking([&] {
      return A2AConnector::asend_to_agent(card, "Details of PRs 1000 and 1500 in hello-world?", kwargs);
    });
    EXPECT_EQ(reply.at("status"), "success") << json::serialize(reply);
    EXPECT_EQ(reply.at("content"), json::value(ANSWER));
    EXPECT_EQ(outcome("").owner, owner);
  }
}

}  // namespace
