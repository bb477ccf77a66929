// The artifact agent of the example server, on the demo's scripted model:
// the table's CSV file and the image's PNG file reach an A2A client as file
// parts that the artifact clients can show.

#include "examples/clients/artifact_display.hpp"
#include "examples/tools/image_artifact_tool.hpp"
#include "examples/tools/table_generator_tool.hpp"

#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"

#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/a2a_connector.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace {

namespace json = boost::json;
using namespace tarn_agents;

json::value demo_script() {
  std::ifstream file("examples/demo/scripts/artifacts.json");
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str());
}

TEST(ArtifactAgent, TheCsvTableAndThePngImageReachTheClientAsFileParts) {
  fake_openai::ScopedEnv api_key("OPENAI_API_KEY", "sk-test");
  fake_openai::FakeOpenAIServer model(fake_openai::parse_script(demo_script()));
  model.start();
  fake_openai::ScopedEnv base_url("OPENAI_BASE_URL", model.base_url());
  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4.1";
  options.tools = ToolList{std::make_shared<examples::table_generator_tool::TableGeneratorTool>(),
                           std::make_shared<examples::image_artifact_tool::ImageArtifactTool>()};
  auto agent = std::make_shared<LangGraphAgent>("ArtifactAgent", "Generate tables and images.", std::move(options));
  a2a::AgentCard card;
  card.name = "ArtifactAgent";
  card.description = "Tables and images.";
  card.version = "1.0.0";
  card.capabilities.streaming = true;
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  net::Server http({.threads = 1});
  to_a2a(agent, card).mount(http);
  card.url = "http://127.0.0.1:" + std::to_string(http.start()) + "/";

  json::object reply = aio::run_blocking([&] {
    return A2AConnector::asend_to_agent(
        card, "Generate a data table with 5 rows and 3 columns showing Name, Age, and City and Create a simple image.");
  });
  ASSERT_EQ(reply.at("status"), "success") << json::serialize(reply);
  // By name: the two tool calls run concurrently.
  std::map<std::string, std::vector<std::string>> shown;
  for (const auto& entry : reply.at("artifacts").as_array()) {
    auto lines = examples::artifact_lines(entry.as_object());
    shown[lines.at(0)] = lines;
  }
  ASSERT_EQ(shown.size(), 2u) << json::serialize(reply);
  const auto& table = shown["Name: sample_data.csv"];
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[1], "Type: text/csv");
  EXPECT_EQ(table[2].rfind("CSV Preview (first 200 chars): Name,Age,City\r\n", 0), 0u) << table[2];
  const auto& image = shown["Name: generated_image.png"];
  ASSERT_EQ(image.size(), 3u);
  EXPECT_EQ(image[1], "Type: image/png");
  EXPECT_TRUE(std::regex_match(image[2], std::regex("Image size: [0-9]+ bytes"))) << image[2];
}

}  // namespace
