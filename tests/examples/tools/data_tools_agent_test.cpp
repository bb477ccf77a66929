// A scripted run of an agent holding the data generator and the data
// visualizer with a tool-output manager: the model generates a data set,
// then charts it by reference ("$tool_output.<call_id>"). The chart reaches
// the agent's event stream as an artifact, and an A2A client of the served
// agent as a PNG file part.

#include "examples/tools/data_generator_tool.hpp"
#include "examples/tools/data_visualizer_tool.hpp"

#include "examples/imaging/canvas.hpp"

#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"

#include "tarn_agents/artifacts/base64.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/a2a_connector.hpp"
#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace imaging = tarn_agents::examples::imaging;
namespace net = tarn_agents::net;

namespace {

namespace json = boost::json;
using namespace tarn_agents;

constexpr const char* SCRIPT = R"({"loop": true, "responses": [
  {"when": {"last_role": "user"},
   "tool_calls": [{"id": "call_gen", "name": "data_generator", "arguments": {"data_type": "scores", "size": 4}}]},
  {"when": {"last_role": "tool", "contains": "Student Test Scores"},
   "tool_calls": [{"id": "call_viz", "name": "data_visualizer",
                   "arguments": {"data_source": "$tool_output.call_gen", "chart_type": "bar", "title": "Test Scores"}}]},
  {"when": {"last_role": "tool", "contains": "Created bar chart"}, "reply": "Here is your chart."}
]})";

class DataToolsAgent : public testing::Test {
 protected:
  void SetUp() override {
    server_.start();
    base_url_ = std::make_unique<fake_openai::ScopedEnv>("OPENAI_BASE_URL", server_.base_url());
    LangGraphReactAgentOptions options;
    options.model = "openai/gpt-4.1";
    options.tools = ToolList{std::make_shared<examples::data_generator_tool::DataGeneratorTool>(),
                             std::make_shared<examples::data_visualizer_tool::DataVisualizerTool>()};
    options.tool_output_manager = std::make_shared<ToolOutputManager>();
    agent_ = std::make_shared<LangGraphReactAgent>("DataVisualizationAgent", "Generate data, then chart it.",
                                                   std::move(options));
  }

  fake_openai::ScopedEnv api_key_{"OPENAI_API_KEY", "sk-test"};
  fake_openai::FakeOpenAIServer server_{fake_openai::parse_script(json::parse(SCRIPT))};
  std::unique_ptr<fake_openai::ScopedEnv> base_url_;
  std::shared_ptr<LangGraphReactAgent> agent_;
};

void expect_chart_png(const std::string& base64) {
  auto bytes = base64_decode_strict(base64);
  ASSERT_TRUE(bytes);
  auto image = imaging::decode_png(*bytes);
  EXPECT_EQ(image.width(), 400);
  EXPECT_EQ(image.height(), 300);
  // Four bars: the leftmost starts at x 42 on the baseline.
  EXPECT_EQ(image.pixel(42, 260), (imaging::Rgb{0, 0, 0}));
}

TEST_F(DataToolsAgent, ChartsTheGeneratedDataByReferenceAndStreamsTheChart) {
  std::vector<json::object> records = aio::run_blocking([&]() -> aio::awaitable<std::vector<json::object>> {
    std::vector<json::object> out;
    auto stream = agent_->arun_a2a_stream("Chart some test scores.");
    while (auto item = co_await stream.next()) {
      if (auto* event = std::get_if<A2AEvent>(&*item)) {
        out.push_back(event->to_json());
      } else {
        out.push_back(std::get<json::object>(*item));
      }
    }
    co_return out;
  });
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().at("content"), "Here is your chart.");

  // The visualizer received the stored record itself, not the reference.
  const auto& requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string chart_result(requests[2].body.at("messages").as_array().back().at("content").as_string());
  EXPECT_EQ(chart_result, "✅ Created bar chart 'Test Scores' with 4 data points");

  std::vector<json::value> charts;
  for (const auto& record : records) {
    const auto* artifacts = record.if_contains("artifacts");
    if (!artifacts || !artifacts->is_array()) continue;
    for (const auto& artifact : artifacts->as_array()) {
      if (artifact.at("name") == "test_scores_bar.png") charts.push_back(artifact);
    }
  }
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].at("mime_type"), "image/png");
  expect_chart_png(std::string(charts[0].at("data").as_string()));
}

TEST_F(DataToolsAgent, AnA2AClientReceivesTheChartAsAPngFilePart) {
  a2a::AgentCard card;
  card.name = "DataVisualizationAgent";
  card.description = "Generates and charts data.";
  card.version = "1.0.0";
  card.capabilities.streaming = true;
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  net::Server http({.threads = 1});
  to_a2a(agent_, card).mount(http);
  const int port = http.start();
  card.url = "http://127.0.0.1:" + std::to_string(port) + "/";

  json::object reply = aio::run_blocking([&] { return A2AConnector::asend_to_agent(card, "Chart some test scores."); });
  EXPECT_EQ(reply.at("status"), "success");
  std::vector<json::value> charts;
  for (const auto& artifact : reply.at("artifacts").as_array()) {
    if (artifact.at("mime_type") == "image/png") charts.push_back(artifact);
  }
  ASSERT_EQ(charts.size(), 1u) << json::serialize(reply);
  EXPECT_EQ(charts[0].at("name"), "test_scores_bar.png");
  expect_chart_png(std::string(charts[0].at("file_data").as_string()));
}

}  // namespace
