// The telemetry set-up over a recording backend: the settings matrix, which
// variant runs with which records, failures logged or passed on, and the
// operations handed to the instrumentor.

#include "tarn_agents/sentry/sentry.hpp"

#include "fakes/openai/scoped_env.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/handler.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace ordo_core = tarn_agents::ordo_core;
namespace logkit = tarn_agents::logkit;
namespace net = tarn_agents::net;
namespace common = tarn_agents::common;

namespace tarn_agents {
namespace {

using fake_openai::ScopedEnv;

const char* const VARIABLES[] = {"SENTRY_DSN",     "SENTRY_ENVIRONMENT", "SENTRY_PROJECT",
                                 "VERSION_NUMBER", "BUILD_NUMBER",       "USE_OPENTELEMETRY"};

// Every telemetry variable unset for the test's length.
struct CleanEnvironment {
  std::vector<std::unique_ptr<ScopedEnv>> unset;
  CleanEnvironment() {
    for (const char* name : VARIABLES) unset.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
};

TEST(TelemetrySettings, DefaultsApplyOnlyToAbsentVariables) {
  CleanEnvironment clean;
  auto settings = TelemetrySettings::from_environment();
  EXPECT_FALSE(settings.SENTRY_DSN);
  EXPECT_FALSE(settings.sentry_enabled());
  EXPECT_EQ(settings.SENTRY_ENVIRONMENT, "development");
  EXPECT_TRUE(settings.USE_OPENTELEMETRY);
  EXPECT_EQ(settings.release(), "None@0.0.0+0");

  ScopedEnv dsn("SENTRY_DSN", "");
  ScopedEnv environment("SENTRY_ENVIRONMENT", "");
  ScopedEnv project("SENTRY_PROJECT", "shop");
  ScopedEnv version("VERSION_NUMBER", "1.2.3");
  ScopedEnv build("BUILD_NUMBER", "45");
  settings = TelemetrySettings::from_environment();
  EXPECT_EQ(settings.SENTRY_DSN, "");
  EXPECT_FALSE(settings.sentry_enabled());
  EXPECT_EQ(settings.SENTRY_ENVIRONMENT, "");
  EXPECT_EQ(settings.release(), "shop@1.2.3+45");
}

TEST(TelemetrySettings, OpenTelemetryIsOnOnlyForTheWordTrue) {
  CleanEnvironment clean;
  for (const char* on : {"true", "True", "TRUE", "tRuE"}) {
    ScopedEnv use("USE_OPENTELEMETRY", on);
    EXPECT_TRUE(TelemetrySettings::from_environment().USE_OPENTELEMETRY) << on;
  }
  for (const char* off : {"1", "yes", "false", " true", "true ", ""}) {
    ScopedEnv use("USE_OPENTELEMETRY", off);
    EXPECT_FALSE(TelemetrySettings::from_environment().USE_OPENTELEMETRY) << "'" << off << "'";
  }
}

TEST(TracesSampler, SamplesEverythingWhateverItIsGiven) {
  EXPECT_EQ(traces_sampler(), 1.0);
  EXPECT_EQ(traces_sampler(boost::json::object{{"parent_sampled", false}}), 1.0);
  EXPECT_EQ(traces_sampler(1, "two", 3.0), 1.0);
}

// Log records of the set-up's logger.
class RecordingHandler : public logkit::Handler {
 public:
  std::vector<std::pair<std::string, std::string>> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  void emit(logkit::LogRecord& record) override {
    std::lock_guard lock(mutex_);
    records_.emplace_back(record.levelname, record.msg);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> records_;
};

class SetupTelemetry : public ::testing::Test {
 protected:
  void SetUp() override {
    logger().add_handler(handler);
    backend.init_telemetry = [this](const ordo_core::TelemetryConfig& config) {
      configs.push_back(config);
      if (init_failure) throw common::RuntimeError(*init_failure);
    };
    backend.instrument = [this](const std::vector<const ordo_core::Operation*>& methods) {
      instrumented.push_back(methods);
      if (instrument_failure) throw common::ValueError(*instrument_failure);
    };
  }
  void TearDown() override { logger().remove_handler(handler); }

  static logkit::Logger& logger() { return logkit::get_logger("tarn_agents.sentry.sentry"); }

  static TelemetrySettings with_dsn(std::optional<std::string> dsn, bool open_telemetry = true) {
    TelemetrySettings settings;
    settings.SENTRY_DSN = std::move(dsn);
    settings.SENTRY_ENVIRONMENT = "staging";
    settings.VERSION_NUMBER = "0.0.0";
    settings.BUILD_NUMBER = "0";
    settings.USE_OPENTELEMETRY = open_telemetry;
    return settings;
  }

  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  TelemetryBackend backend;
  std::vector<ordo_core::TelemetryConfig> configs;
  std::vector<std::vector<const ordo_core::Operation*>> instrumented;
  std::optional<std::string> init_failure;
  std::optional<std::string> instrument_failure;
  net::WebApplication app;
};

TEST_F(SetupTelemetry, AnAbsentOrEmptyDsnOnlyWarns) {
  for (const auto& dsn : {std::optional<std::string>(), std::optional<std::string>("")}) {
    setup_telemetry(app, with_dsn(dsn), backend);
  }
  EXPECT_TRUE(configs.empty());
  EXPECT_TRUE(instrumented.empty());
  const std::pair<std::string, std::string> warning{"WARNING",
                                                    "Warning: SENTRY_DSN not set. Sentry will not be enabled."};
  EXPECT_EQ(handler->records(), (std::vector{warning, warning}));
}

TEST_F(SetupTelemetry, TracingVariantPassesTheApplicationAndInstruments) {
  auto settings = with_dsn("https://key@sentry.example/1");
  settings.SENTRY_PROJECT = "shop";
  setup_telemetry(app, settings, backend);
  ASSERT_EQ(configs.size(), 1u);
  const auto& sentry = configs[0].sentry_config;
  EXPECT_EQ(sentry.dsn, "https://key@sentry.example/1");
  EXPECT_EQ(sentry.environment, "staging");
  EXPECT_EQ(sentry.release, "shop@0.0.0+0");
  EXPECT_TRUE(sentry.send_default_pii);
  ASSERT_TRUE(sentry.traces_sampler);
  EXPECT_EQ(sentry.traces_sampler(boost::json::object{}), 1.0);
  ASSERT_TRUE(sentry.open_telemetry_config);
  EXPECT_TRUE(sentry.open_telemetry_config->use_langchain);
  ASSERT_TRUE(sentry.open_telemetry_config->fastapi_config);
  EXPECT_EQ(sentry.open_telemetry_config->fastapi_config->app, &app);
  EXPECT_EQ(instrumented.size(), 1u);
  EXPECT_EQ(handler->records(), (std::vector<std::pair<std::string, std::string>>{
                                    {"INFO", "Telemetry initialized with OpenTelemetry for environment: staging"}}));
}

TEST_F(SetupTelemetry, SentryOnlyVariantLeavesTheApplicationOut) {
  setup_telemetry(app, with_dsn("https://key@sentry.example/1", false), backend);
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_FALSE(configs[0].sentry_config.open_telemetry_config);
  EXPECT_EQ(configs[0].sentry_config.release, "None@0.0.0+0");
  EXPECT_EQ(instrumented.size(), 1u);
  EXPECT_EQ(handler->records(), (std::vector<std::pair<std::string, std::string>>{
                                    {"INFO", "Telemetry initialized with Sentry only for environment: staging"}}));
}

TEST_F(SetupTelemetry, AFailedInitialisationIsLoggedAndInstrumentationStillRuns) {
  init_failure = "collector unreachable";
  for (bool open_telemetry : {true, false}) setup_telemetry(app, with_dsn("https://k@h/1", open_telemetry), backend);
  EXPECT_EQ(instrumented.size(), 2u);
  EXPECT_EQ(handler->records(),
            (std::vector<std::pair<std::string, std::string>>{
                {"ERROR", "Failed to initialize telemetry with OpenTelemetry: collector unreachable"},
                {"ERROR", "Failed to initialize telemetry with Sentry only: collector unreachable"}}));
}

TEST_F(SetupTelemetry, AnInstrumentationFailureReachesTheCaller) {
  instrument_failure = "cannot wrap";
  try {
    setup_telemetry(app, with_dsn("https://k@h/1"), backend);
    FAIL() << "no error";
  } catch (const common::ValueError& e) {
    EXPECT_STREQ(e.what(), "cannot wrap");
  }
  EXPECT_EQ(configs.size(), 1u);  // monitoring was already started

  backend.instrument = nullptr;  // no instrumentor: nothing to do
  EXPECT_NO_THROW(setup_telemetry(app, with_dsn("https://k@h/1"), backend));
}

// A class as reflection would list it.
inline ordo_core::Operation CLASS_OP{"Sample.build"};
inline ordo_core::Operation STATIC_OP{"Sample.check"};
inline ordo_core::Operation ASYNC_OP{"Sample.afetch"};
inline ordo_core::Operation PRIVATE_OP{"Sample._helper"};

TEST(GetAllMethods, ListsPublicOperationsSortedByName) {
  using ordo_core::MemberKind;
  const ordo_core::ClassMembers members{{"size", MemberKind::property},
                                        {"check", MemberKind::static_method, &STATIC_OP},
                                        {"_helper", MemberKind::function, &PRIVATE_OP},
                                        {"build", MemberKind::class_method, &CLASS_OP},
                                        {"Inner", MemberKind::nested_class},
                                        {"afetch", MemberKind::coroutine_function, &ASYNC_OP},
                                        {"count", MemberKind::data}};
  EXPECT_EQ(get_all_methods(members), (std::vector<const ordo_core::Operation*>{&ASYNC_OP, &CLASS_OP, &STATIC_OP}));
}

std::vector<std::string> names(const std::vector<const ordo_core::Operation*>& operations) {
  std::vector<std::string> out;
  for (const auto* op : operations) out.push_back(op->qualname().substr(op->qualname().find('.') + 1));
  return out;
}

TEST_F(SetupTelemetry, InstrumentsTheFourClassesOperationsInOrder) {
  instrument_ordo_functions(backend);
  ASSERT_EQ(instrumented.size(), 1u);
  const std::vector<std::string> base{"add_mcp_server",   "arun",
                                      "arun_stream",      "asend_to_agent",
                                      "astream_to_agent", "discover_agents",
                                      "format_agent_description", "get_name_preprocessor",
                                      "register_a2a_agents", "run",
                                      "send_to_agent",    "to_a2a"};
  const std::vector<std::string> graph{"add_mcp_server",      "arun",           "arun_a2a_stream",
                                       "arun_stream",         "asend_to_agent", "astream_to_agent",
                                       "define_graph",        "discover_agents", "format_agent_description",
                                       "get_name_preprocessor", "register_a2a_agents", "register_delegation_agents",
                                       "run",                 "send_to_agent",  "set_operation_mode",
                                       "to_a2a",              "update_regular_tools"};
  const std::vector<std::string> adk{"add_mcp_server",   "arun",           "arun_a2a_stream", "arun_stream",
                                     "asend_to_agent",   "astream_to_agent", "discover_agents",
                                     "format_agent_description", "get_name_preprocessor", "register_a2a_agents",
                                     "run",              "send_to_agent",  "to_a2a"};
  std::vector<std::string> expected = base;
  for (const auto* list : {&graph, &graph, &adk}) expected.insert(expected.end(), list->begin(), list->end());
  EXPECT_EQ(names(instrumented[0]), expected);

  // The operations are those of the defining classes: the inherited ones repeat.
  const auto& methods = instrumented[0];
  EXPECT_EQ(methods[11]->qualname(), "BaseAgent.to_a2a");
  EXPECT_EQ(methods[11], methods[12 + 15]);
  EXPECT_EQ(methods[12 + 6]->qualname(), "LangGraphReactAgent.define_graph");
  EXPECT_EQ(methods[12 + 17 + 2]->qualname(), "BaseLangGraphAgent.arun_a2a_stream");
  EXPECT_EQ(methods[12 + 17 + 17 + 1]->qualname(), "GoogleADKAgent.arun");
  EXPECT_EQ(CLASSES_TO_INSTRUMENT().size(), 4u);
  EXPECT_EQ(CLASSES_TO_INSTRUMENT()[1].name, "LangGraphAgent");
}

}  // namespace
}  // namespace tarn_agents
