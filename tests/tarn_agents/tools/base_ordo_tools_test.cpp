// The connector-platform tool base: a probe before every run, the platform
// path or the fallback, the formatting hook, the asynchronous run with and
// without a run manager, and the interface's own bodies.

#include "fakes/connector_platform/fake_connector_platform.hpp"

#include "tarn_agents/tools/base_ordo_tools.hpp"

#include "tarn_agents/platform/aio/run.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace json = boost::json;
using fake_connector_platform::Answer;
using fake_connector_platform::FakeConnectorPlatform;
using namespace tarn_agents;

namespace {

// Records what its data operations received.
class RecordingTool : public BaseOrdoTool {
 public:
  explicit RecordingTool(std::shared_ptr<const ORDOConnector> connector)
      : BaseOrdoTool("recording", "Records its calls.", {}, std::move(connector)) {}
  std::vector<OrdoToolCall> ordo_calls;
  std::vector<OrdoToolCall> fallback_calls;

 protected:
  json::value _get_data_ordo(const OrdoToolCall& call) override {
    ordo_calls.push_back(call);
    return BaseOrdoTool::_get_data_ordo(call);
  }
  json::value _get_data_fallback(const OrdoToolCall& call) override {
    fallback_calls.push_back(call);
    return BaseOrdoTool::_get_data_fallback(call);
  }
  json::value _format_response(json::value data) override {
    data.as_object()["formatted"] = true;
    return data;
  }
};

// Leaves its data operation to the interface's own body.
class Unimplemented : public BaseOrdoTool {
 public:
  Unimplemented() : BaseOrdoTool("unimplemented", "Has no data.", {}, nullptr) {}

 protected:
  json::value _get_data(const OrdoToolCall& call) override { return OrdoToolInterface::_get_data(call); }
};

struct Sink : chat::CallbackSink {};

// An agent's call of `tool` with `kwargs`, the run's callbacks `callbacks`.
json::value call(BaseOrdoTool& tool, json::object kwargs, std::shared_ptr<chat::CallbackSink> callbacks = nullptr) {
  chat::RunConfig config;
  config.callbacks = std::move(callbacks);
  return aio::run_blocking([&] { return tool.ainvoke(std::move(kwargs), config); }).json();
}

class BaseOrdoToolTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_.start(); }
  std::shared_ptr<RecordingTool> tool() const {
    return std::make_shared<RecordingTool>(std::make_shared<const ORDOConnector>(platform_.base_url(), std::string("key")));
  }
  std::size_t probes() const { return platform_.inputs_of("github", "list_projects").size(); }
  FakeConnectorPlatform platform_{"key"};
};

TEST_F(BaseOrdoToolTest, ProbesBeforeEveryRunAndFallsBackWhenThePlatformHasNothing) {
  auto recording = tool();
  EXPECT_EQ(call(*recording, {{"a", 1}}),
            json::parse(R"({"output": "ORDO base tool worked!", "formatted": true})"));
  EXPECT_EQ(call(*recording, {}), json::parse(R"({"output": "ORDO base tool worked!", "formatted": true})"));
  EXPECT_EQ(probes(), 2u);
  EXPECT_EQ(platform_.inputs_of("github", "list_projects")[0], (json::object{{"organization", "octo-org"}}));
  EXPECT_EQ(recording->ordo_calls.at(0).kwargs, (json::object{{"a", 1}}));

  const json::value unavailable = json::parse(R"({"output": "ORDO Connector is unavailable.", "formatted": true})");
  const std::vector<std::pair<const char*, Answer>> probe_answers = {
      {"no projects", Answer::json(json::parse(R"({"data": [], "meta": {}})"))},
      {"a failing platform", Answer::error(500, "down")},
      {"no data at all", Answer::json(json::parse(R"({"meta": {"has_next": false}})"))},
      {"data without a length", Answer::json(json::parse(R"({"data": 5})"))},
  };
  for (const auto& [name, answer] : probe_answers) {
    SCOPED_TRACE(name);
    platform_.set_endpoint("github", "list_projects", [answer](const json::object&) { return answer; });
    EXPECT_EQ(call(*recording, {}), unavailable);
  }
  EXPECT_EQ(recording->fallback_calls.size(), 4u);

  // A tool without a client falls back without asking.
  class Unconnected : public BaseOrdoTool {
   public:
    Unconnected() : BaseOrdoTool("u", "u", {}, nullptr) {}
  };
  Unconnected unconnected;
  EXPECT_EQ(call(unconnected, {}), json::parse(R"({"output": "ORDO Connector is unavailable."})"));
}

TEST_F(BaseOrdoToolTest, AsynchronousRunsPassTheRunManagerOnAndNoneAsNone) {
  auto recording = tool();
  auto sink = std::make_shared<Sink>();
  json::value result = call(*recording, {{"a", 1}, {"b", 2}}, sink);
  EXPECT_EQ(result.at("output"), "ORDO base tool worked!");
  EXPECT_EQ(recording->ordo_calls.back().kwargs, (json::object{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(recording->ordo_calls.back().run_manager, sink);

  result = call(*recording, {{"a", 3}});
  EXPECT_EQ(result.at("output"), "ORDO base tool worked!");
  EXPECT_EQ(recording->ordo_calls.back().run_manager, nullptr);

  // An agent's call: validated arguments, the run's callbacks as the manager.
  chat::RunConfig config;
  config.callbacks = sink;
  chat::ToolOutput output = aio::run_blocking([&] { return recording->ainvoke({{"a", 4}}, config); });
  EXPECT_EQ(output.json().at("formatted"), true);
  EXPECT_EQ(recording->ordo_calls.back().run_manager, sink);
  EXPECT_EQ(probes(), 3u);
}

TEST_F(BaseOrdoToolTest, TheInterfacesOwnBodiesRefuse) {
  Unimplemented unimplemented;
  try {
    call(unimplemented, {});
    FAIL();
  } catch (const common::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "_get_data must be implemented by subclasses");
  }
}

}  // namespace
