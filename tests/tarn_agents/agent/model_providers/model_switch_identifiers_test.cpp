// The model-switch console's ten identifiers, each with its configuration
// record (credentials as a map, as a service-account file, in the older
// lm_api_key field, or from the environment), build an agent whose turn
// answers; the public hosts are replaced by the local fakes.

#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/scripted/provider_cases.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include <boost/json/parse.hpp>

namespace aio = tarn_agents::aio;

namespace tarn_agents {
namespace {

namespace json = boost::json;
using fake_openai::ScopedEnv;

constexpr const char* HELLO = R"({"loop": true, "responses": [{"reply": "Hello from the model."}]})";

TEST(ModelSwitchIdentifiers, EachBuildsAnAgentWhoseTurnAnswers) {
  fake_openai::FakeOpenAIServer openai(fake_openai::parse_script(json::parse(HELLO)));
  fake_scripted::ScriptedServer google(fake_openai::parse_script(json::parse(HELLO)), fake_google::wire());
  fake_scripted::ScriptedServer bedrock(fake_openai::parse_script(json::parse(HELLO)), fake_bedrock::wire());
  openai.start();
  google.start();
  bedrock.start();
  // The addresses a console would name, here on loopback: DeepInfra's, a
  // self-hosted server's ("/v1/"), an Azure resource's.
  const auto deepinfra = openai.base_url() + "/openai";
  const auto self_hosted = openai.base_url() + "/";
  const auto azure = "http://127.0.0.1:" + std::to_string(openai.port());
  ScopedEnv openai_base("OPENAI_BASE_URL", openai.base_url()), openai_key("OPENAI_API_KEY", "sk-test"),
      azure_key("AZURE_OPENAI_API_KEY", "azure-test"), compatible_key("OPENAI_COMPATIBLE_API_KEY", std::nullopt),
      gemini_key("GEMINI_API_KEY", "gemini-test-key"), gemini_base("GOOGLE_GEMINI_BASE_URL", google.base_url()),
      vertex_base("GOOGLE_VERTEX_BASE_URL", google.base_url()),
      bedrock_base("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", bedrock.base_url());

  auto credentials = tarn_inference::testing::bedrock_credentials();
  credentials.erase("region");
  const auto service_account = tarn_inference::testing::write_service_account(google.base_url());
  struct Entry {
    std::string model;
    json::value config;  // null: no configuration record
  };
  const std::vector<Entry> entries{
      {"openai/gpt-4.1", json::object{{"lm_hyperparameters", {{"temperature", 1.0}}}}},
      {"google/gemini-2.5-flash", nullptr},
      {"bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0",
       json::object{{"lm_credentials", credentials}, {"lm_hyperparameters", {{"temperature", 0.7}, {"maxTokens", 1000}}}}},
      {"google/gemini-2.5-pro",
       json::object{{"lm_credentials", service_account}, {"lm_hyperparameters", {{"temperature", 0.7}}}}},
      {"openai-compatible/" + deepinfra + ":Qwen/Qwen3-30B-A3B",
       json::object{{"lm_base_url", deepinfra}, {"lm_api_key", "deepinfra-key"}}},
      {"openai-compatible/" + deepinfra + ":deepseek-ai/DeepSeek-V3", json::object{{"lm_base_url", deepinfra}}},
      {"openai-compatible/" + deepinfra + ":deepseek-ai/DeepSeek-R1-0528",
       json::object{{"lm_base_url", deepinfra}, {"lm_api_key", "deepinfra-key"}}},
      {"openai-compatible/" + self_hosted + ":Qwen/Qwen3-32B-AWQ",
       json::object{{"lm_base_url", self_hosted}, {"lm_hyperparameters", {{"temperature", 1.0}}}}},
      {"openai-compatible/Qwen/Qwen3-30B-A3B", json::object{{"lm_base_url", deepinfra}, {"lm_api_key", "deepinfra-key"}}},
      {"azure-openai/" + azure + ":gpt-4o-deployment", json::object{{"lm_base_url", azure}}},
  };
  for (const auto& entry : entries) {
    LangGraphReactAgentOptions options{.model = entry.model};
    if (entry.config.is_object()) options.config = entry.config.as_object();
    LangChainAgent agent("HelloWorldAgent-" + entry.model, "You are a helpful assistant.", std::move(options));
    ASSERT_TRUE(agent.lm_invoker) << entry.model;
    AgentRunResult result = agent.run("Hello!");
    EXPECT_EQ(result.get<json::value>("output"), json::value("Hello from the model.")) << entry.model;
  }
  EXPECT_EQ(openai.requests().size(), 7u);
  EXPECT_EQ(bedrock.requests().size(), 1u);
  std::size_t google_calls = 0;
  for (const auto& request : google.requests()) google_calls += request.path != "/token";
  EXPECT_EQ(google_calls, 2u);
}

}  // namespace
}  // namespace tarn_agents
