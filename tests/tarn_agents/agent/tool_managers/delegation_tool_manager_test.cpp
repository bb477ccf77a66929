// The delegation tool manager: registration, thread selection, calls against
// scripted graph sub-agents and a blocking agent, and the answer's forms.

#include "tarn_agents/agent/tool_managers/detail/delegation_context_vars.hpp"
#include "tarn_agents/agent/tool_managers/detail/delegation_answer.hpp"
#include "tarn_agents/agent/tool_managers/tool_managers_test_support.hpp"
#include "support/log_capture.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <regex>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;
namespace tarn_core = tarn_agents::tarn_core;

namespace tarn_agents::testing {
namespace {

using tarn_agents::testing::LogCapture;

// The logger LogCapture listens on. The manager must log under exactly this name, or the captured
// lists compared below come back empty.
constexpr const char* LOGGER = "tarn_agents.utils.langgraph.tool_managers.delegation_tool_manager";

// Keeps the order of the list, so comparing the result also checks that tools appear in
// registration order.
std::vector<std::string> names_of(const chat::Tools& tools) {
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool->name);
  return names;
}

// The fixed description ends up in the text of the delegation tool. The default key equals the one
// the parent's id is read under, so tests that must tell reading from writing pass a different
// key.
std::shared_ptr<ScriptedSubAgent> sub_agent(std::string name, SubAgentScript script = {},
                                            std::string thread_id_key = "thread_id") {
  return std::make_shared<ScriptedSubAgent>(std::move(name), std::move(script), std::move(thread_id_key),
                                            "Answers sub-questions.");
}

// ---- registration ----

TEST(DelegationSubAgent, OnlyAnAgentOfferingTheStreamIsStreamedAndItsOwnKeyIsRead) {
  // A key other than the default shows that it is taken from the agent itself and not assumed.
  ScriptedSubAgent graph_agent("graph", {}, "session");
  BlockingAgent blocking("blocking", "done");
  EXPECT_TRUE(has_a2a_stream(graph_agent));
  EXPECT_EQ(thread_id_key_of(graph_agent), "session");
  EXPECT_FALSE(has_a2a_stream(blocking));
  EXPECT_EQ(thread_id_key_of(blocking), std::nullopt);
  // Caught by hand because the message matters too: it names the class, BlockingAgent, and not the
  // agent's own name "blocking". FAIL is reached when nothing is thrown.
  try {
    open_a2a_stream(blocking, "q", {}, std::make_shared<aio::Context>());
    FAIL() << "a blocking agent has no stream to open";
  } catch (const common::TypeError& e) {
    EXPECT_STREQ(e.what(), "'BlockingAgent' offers no A2A event stream");
  }
}

// Three registrations on one manager: two agents, then one, then none. Tools and resource names
// must follow the latest call, with nothing left over from an earlier one.
TEST(DelegationToolManager, EachRegistrationReplacesAgentsAndTools) {
  LogCapture log(LOGGER);
  auto manager = std::make_shared<DelegationToolManager>();
  auto table = sub_agent("TableAgent");
  auto chart = sub_agent("ChartAgent");
  auto quiet = sub_agent("quiet");
  // With no description to quote, the tool text falls back to "coordinate with this agent",
  // checked after the second registration.
  quiet->description.clear();

  // The returned reference aliases created_tools, and the next registration replaces what it
  // holds. Everything expected of "first" therefore has to be checked before that call.
  chat::Tools& first = manager->register_resources({table, chart});
  // The manager's own list, not a copy.
  EXPECT_EQ(&first, &manager->created_tools);
  EXPECT_EQ(names_of(first), (std::vector<std::string>{"delegate_to_TableAgent", "delegate_to_ChartAgent"}));
  EXPECT_EQ(first[0]->description,
            "Delegate tasks to internal agent 'TableAgent'. Use this when you need to: Answers sub-questions.");
  manager->register_resources({quiet});
  EXPECT_EQ(names_of(manager->get_tools()), std::vector<std::string>{"delegate_to_quiet"});
  EXPECT_EQ(manager->get_resource_names(), std::vector<std::string>{"quiet"});
  EXPECT_EQ(manager->get_tools()[0]->description,
            "Delegate tasks to internal agent 'quiet'. Use this when you need to: coordinate with this agent");
  // An empty registration is valid: it clears the tools and still logs its line, with a count of
  // 0.
  manager->register_resources({});
  EXPECT_TRUE(manager->get_tools().empty());
  // The full capture is compared, so a registration logs one line and nothing else. The counts 2,
  // 1, 0 are those of the three calls, not a running total.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"INFO DelegationToolManager: Created 2 streaming delegation tools for 2 agents",
                                      "INFO DelegationToolManager: Created 1 streaming delegation tools for 1 agents",
                                      "INFO DelegationToolManager: Created 0 streaming delegation tools for 0 agents"}));
}

// ---- thread selection ----

TEST(DelegationThreadSelection, TheSubAgentRunsInTheParentsThreadUnderItsOwnKey) {
  // The key differs from "thread_id" to separate the two sides: T-1 is read from the parent under
  // "thread_id" and handed on under "conversation".
  auto keyed = sub_agent("keyed", {}, "conversation");
  chat::RunConfig config;
  config.configurable = {{"thread_id", "T-1"}};
  EXPECT_EQ(sub_agent_configurable_kwargs(*keyed, &config),
            (json::object{{"configurable", {{"conversation", "T-1"}}}}));

  // Without a parent thread id: a fresh thread on every call.
  const std::regex fresh("delegation_to_keyed_[0-9a-f]{8}");
  chat::RunConfig other_key;
  other_key.configurable = {{"session", "T-2"}};
  // Two ways of having no parent thread: a configuration without "thread_id", and no configuration
  // at all. Both yield a generated id. The agent's name fixes the prefix, so the two ids can
  // differ only in their eight hex digits, and they must, or separate calls would share one
  // thread.
  std::string a(sub_agent_configurable_kwargs(*keyed, &other_key).at("configurable").at("conversation").as_string());
  std::string b(sub_agent_configurable_kwargs(*keyed).at("configurable").at("conversation").as_string());
  EXPECT_TRUE(std::regex_match(a, fresh)) << a;
  EXPECT_TRUE(std::regex_match(b, fresh)) << b;
  EXPECT_NE(a, b);

  // An agent without a thread key gets no "configurable" at all.
  BlockingAgent blocker("blocker", "T");
  EXPECT_TRUE(sub_agent_configurable_kwargs(blocker, &config).empty());
}

TEST(DelegationThreadSelection, AParentWithItsOwnThreadKeyIsSeenAsHavingNoThread) {
  // The parent's thread id is read under "thread_id" only: a parent keeping
  // it under another key (here "session") hands its sub-agents a fresh
  // thread of their own.
  auto sub = sub_agent("sub");
  chat::RunConfig config;
  config.configurable = {{"session", "S-7"}};
  const json::object kwargs = sub_agent_configurable_kwargs(*sub, &config);
  // The exact sizes here and below show that the parent's "session" entry is not copied along.
  // Both are ASSERTs because the lookups after them need the entries to exist.
  ASSERT_EQ(kwargs.size(), 1u);
  const json::object& configurable = kwargs.at("configurable").as_object();
  ASSERT_EQ(configurable.size(), 1u);
  const std::string thread(configurable.at("thread_id").as_string());
  EXPECT_TRUE(std::regex_match(thread, std::regex("delegation_to_sub_[0-9a-f]{8}"))) << thread;

  // Next to it, the id under "thread_id" is the one the sub-agent joins.
  config.configurable = {{"session", "S-7"}, {"thread_id", "T-9"}};
  // Comparing the whole object also shows that S-7 stays behind even when a usable thread id
  // stands beside it.
  EXPECT_EQ(sub_agent_configurable_kwargs(*sub, &config), (json::object{{"configurable", {{"thread_id", "T-9"}}}}));
}

TEST(DelegationThreadSelection, ASubAgentWithAnEmptyThreadKeyGetsTheIdUnderThatEmptyKey) {
  // An empty key is not the same as no key: the blocking agent above gets an empty object, while
  // this agent still gets its "configurable" entry.
  auto blank = sub_agent("blank", {}, "");
  chat::RunConfig config;
  config.configurable = {{"thread_id", "T-1"}};
  EXPECT_EQ(sub_agent_configurable_kwargs(*blank, &config), (json::object{{"configurable", {{"", "T-1"}}}}));

  // The generated id takes the same path as an inherited one and lands under the same empty key.
  const json::object fresh = sub_agent_configurable_kwargs(*blank);
  ASSERT_EQ(fresh.at("configurable").as_object().size(), 1u);
  const std::string thread(fresh.at("configurable").at("").as_string());
  EXPECT_TRUE(std::regex_match(thread, std::regex("delegation_to_blank_[0-9a-f]{8}"))) << thread;
}

// ---- calls against scripted graph sub-agents ----

TEST(DelegationCall, RunsTheSubAgentInTheParentsThreadAndForwardsItsToolEvents) {
  SubAgentScript script;
  script.answer = "Paris is sunny.";
  // Neither record carries "previous_step_ids". The links checked below are therefore added on the
  // way from the sub-agent's stream to the parent's writer.
  script.records = {sub_tool_call("sub", {"get_weather"}, "get__call_1"),
                    sub_tool_result("sub", "get_weather", "get__done_1")};
  auto sub = sub_agent("sub", script, "conversation");
  auto manager = std::make_shared<DelegationToolManager>();
  chat::ToolPtr tool = manager->register_resources({sub}).front();

  // "parent_step_id" is where the chain of steps starts. The forwarded call links back to
  // parent_call_3, and the result links to the call's own step, get__call_1. Each forwarded event
  // thus points at the one before it, and the first at the delegating step.
  ToolRun run(json::object{{"thread_id", "T-1"}, {"parent_step_id", "parent_call_3"}});
  chat::ToolOutput output = run.call(tool, "Weather in Paris?");

  // Checks the configuration the sub-agent's step really ran with, not just the map built for it.
  ASSERT_EQ(sub->configurables.size(), 1u);
  EXPECT_EQ(sub->configurables[0].at("conversation"), "T-1");
  const auto events = run.events();
  // Two events and no third: the sub-agent's final answer is not written to the parent's stream
  // but comes back as the tool's output.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event_type, A2AStreamEventType::TOOL_CALL);
  EXPECT_EQ(events[0].metadata.at("previous_step_ids"), ids({"parent_call_3"}));
  EXPECT_EQ(events[1].event_type, A2AStreamEventType::TOOL_RESULT);
  EXPECT_EQ(events[1].metadata.at("previous_step_ids"), ids({"get__call_1"}));
  // The delegation step stays set in the call's context.
  EXPECT_EQ(_DELEGATION_PARENT_STEP_ID_CVAR.get(*run.config.context), "parent_call_3");

  // A graph sub-agent's final event carries its step metadata: a state update.
  ASSERT_TRUE(output.is_command());
  const json::object& update = output.command().update;
  EXPECT_EQ(update.at("result"), "[sub] Paris is sunny.");
  const json::object& metadata = update.at("metadata").as_object();
  EXPECT_FALSE(metadata.contains("agent_name"));
  EXPECT_TRUE(metadata.contains("step_id"));
}

TEST(DelegationCall, CarriesArtifactsUsageAndReferencesInTheUpdate) {
  // These fields go into the sub-agent's graph state, come back with its final event and end up in
  // the state update. Usage changes its name on the way: "total_usage" in the state,
  // "usage_metadata" in the update.
  SubAgentScript script;
  script.answer = "Here is the table.";
  script.artifacts = json::array{json::object{
      {"artifact_type", "file"}, {"data", "YSxi"}, {"name", "t.csv"}, {"mime_type", "text/csv"}, {"description", ""}}};
  script.references = References{tarn_core::make_chunk(std::string("source text"), {{"url", "https://example.org"}})};
  script.usage = json::object{{"input_tokens", 7}, {"output_tokens", 3}, {"total_tokens", 10}};
  auto manager = std::make_shared<DelegationToolManager>();
  chat::ToolPtr tool = manager->register_resources({sub_agent("sub", script)}).front();

  LogCapture log(LOGGER);
  ToolRun run(json::object{{"thread_id", "T-1"}});
  chat::ToolOutput output = run.call(tool, "A table please");
  ASSERT_TRUE(output.is_command());
  const json::object& update = output.command().update;
  // Collected by iteration because comparing two JSON objects ignores key order, while this list
  // also fixes the order in which the entries are written.
  std::vector<std::string> keys;
  for (const auto& entry : update) keys.emplace_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"result", "artifacts", "metadata", "usage_metadata", "references"}));
  EXPECT_EQ(update.at("result"), "[sub] Here is the table.");
  EXPECT_EQ(update.at("artifacts").as_array().at(0).at("name"), "t.csv");
  EXPECT_EQ(update.at("usage_metadata"), *script.usage);
  EXPECT_EQ(update.at("references"),
            (json::array{json::object{{"content", "source text"}, {"metadata", {{"url", "https://example.org"}}}}}));
  // Looks up the two lines instead of comparing the full list, so their order and other INFO lines
  // do not matter. Both counts are 1 because the script holds one artifact and one reference.
  const auto infos = log.lines_from(logkit::INFO);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "INFO DelegationToolManager: Agent 'sub' responded with 1 artifacts"),
            infos.end());
  EXPECT_NE(std::find(infos.begin(), infos.end(), "INFO DelegationToolManager: Agent 'sub' responded with 1 references"),
            infos.end());
}

TEST(DelegationCall, ArtifactsOfTheWholeStreamReachTheUpdateOnce) {
  // Equal arguments give equal payloads, so the second a.txt below is an exact repeat of the
  // first.
  auto payload = [](std::string name, std::string data) {
    return json::value(json::object{{"artifact_type", "file"}, {"data", std::move(data)}, {"name", std::move(name)},
                                    {"mime_type", "text/plain"}, {"description", ""}});
  };
  A2AEvent result = sub_tool_result("sub", "make_files", "make_done_1");
  // Listed b before a on purpose: the update must keep the order of first arrival. The tool result
  // brings b.txt and a.txt, the final event brings a.txt again, and the update holds b.txt, a.txt,
  // neither sorted nor doubled.
  result.artifacts = json::array{payload("b.txt", "Yg=="), payload("a.txt", "YQ==")};
  SubAgentScript script;
  script.records = {result};
  script.artifacts = json::array{payload("a.txt", "YQ==")};  // on the final event again
  auto manager = std::make_shared<DelegationToolManager>();
  chat::ToolPtr tool = manager->register_resources({sub_agent("sub", script)}).front();
  ToolRun run(json::object{{"thread_id", "T-1"}});
  chat::ToolOutput output = run.call(tool, "files please");
  ASSERT_TRUE(output.is_command());
  EXPECT_EQ(output.command().update.at("artifacts"), (json::array{payload("b.txt", "Yg=="), payload("a.txt", "YQ==")}));
  // The forwarded tool result carries its own artifacts too.
  ASSERT_EQ(run.events().size(), 1u);
  EXPECT_EQ(run.events()[0].artifacts->size(), 2u);
}

TEST(DelegationCall, TheLastFinalRecordIsTheAnswer) {
  SubAgentScript script;
  // A record marked final in mid-stream must not end the delegation. The stream carries "first
  // answer", then the map with "second", then the event for the scripted answer, and reading goes
  // on to the end so that the last one wins.
  A2AEvent early;
  early.event_type = A2AStreamEventType::FINAL_RESPONSE;
  early.content = "first answer";
  early.is_final = true;
  script.records = {early, json::object{{"status", "completed"}, {"content", "second"}}};
  script.answer = "last answer";
  auto manager = std::make_shared<DelegationToolManager>();
  chat::ToolPtr tool = manager->register_resources({sub_agent("sub", script)}).front();
  ToolRun run(json::object{{"thread_id", "T-1"}});
  chat::ToolOutput output = run.call(tool, "go");
  ASSERT_TRUE(output.is_command());
  EXPECT_EQ(output.command().update.at("result"), "[sub] last answer");
}

TEST(DelegationCall, AFailedSubAgentRunFailsTheDelegation) {
  SubAgentScript script;
  // The scripted step throws this as a ValueError. The exception does not leave the tool call: it
  // turns into the answer's text, an error event on the parent's stream and an ERROR log line,
  // each with its own prefix before "Error: the model refused".
  script.failure = "the model refused";
  auto manager = std::make_shared<DelegationToolManager>();
  chat::ToolPtr tool = manager->register_resources({sub_agent("sub", script)}).front();
  LogCapture log(LOGGER);
  ToolRun run(json::object{{"thread_id", "T-1"}});
  chat::ToolOutput output = run.call(tool, "go");
  EXPECT_EQ(output.json(), "Error calling agent sub: Error: the model refused");
  const auto events = run.events();
  ASSERT_EQ(events.size(), 1u);
  // The whole map is compared, so it also fixes what is absent: no artifacts or tool info, empty
  // metadata, and no final flag.
  EXPECT_EQ(events[0].to_json(), (json::object{{"event_type", "error"},
                                               {"content", "Error in sub: Error: the model refused"},
                                               {"metadata", json::object{}},
                                               {"is_final", false}}));
  EXPECT_EQ(events[0].event_type, A2AStreamEventType::ERROR);
  EXPECT_EQ(log.lines_from(logkit::ERROR),
            std::vector<std::string>{"ERROR DelegationToolManager: Error delegating to 'sub': Error: the model refused"});
}

TEST(DelegationCall, AForwardingFailureIsReportedAndAFailingWriterIgnored) {
  SubAgentScript script;
  // A plain map instead of an event record. "tool_info" is present but null, so the sub-agent's
  // run itself is fine and the failure arises when the record is read for forwarding.
  script.records = {json::object{{"event_type", "tool_call"}, {"tool_info", nullptr}}};
  auto manager = std::make_shared<DelegationToolManager>();
  chat::ToolPtr tool = manager->register_resources({sub_agent("sub", script)}).front();

  ToolRun run(json::object{{"thread_id", "T-1"}});
  chat::ToolOutput output = run.call(tool, "go");
  // Unlike a failed run, this message has no "Error: " in front: the exception's text is used as
  // it stands.
  const std::string expected = "sub-agent record: 'tool_info' must be a map, got NoneType";
  EXPECT_EQ(output.json(), ("Error calling agent sub: " + expected).c_str());
  ASSERT_EQ(run.events().size(), 1u);
  EXPECT_EQ(run.events()[0].content, "Error in sub: " + expected);

  ToolRun refusing(json::object{{"thread_id", "T-2"}});
  // This writer throws on whatever it is given, including the event meant to report the first
  // failure. The answer must still name the bad record and not "writer closed", or the original
  // cause would be lost.
  refusing.config.stream_writer = [](std::any) { throw common::RuntimeError("writer closed"); };
  EXPECT_EQ(refusing.call(tool, "go").json(), ("Error calling agent sub: " + expected).c_str());
}

TEST(DelegationCall, OutsideAGraphRunTheCallRaises) {
  auto manager = std::make_shared<DelegationToolManager>();
  chat::ToolPtr tool = manager->register_resources({sub_agent("sub")}).front();
  // No configuration is passed to ainvoke, so there is no graph run to take a stream writer from.
  // This is raised to the caller, whereas failures during the sub-agent's run come back as text.
  EXPECT_THROW(aio::run_blocking([&]() -> aio::awaitable<chat::ToolOutput> {
                 json::object args{{"query", "go"}};
                 co_return co_await tool->ainvoke(std::move(args));
               }),
               common::RuntimeError);
}

TEST(DelegationCall, AnAgentWithoutStreamRunsBlockingAndForwardsNothing) {
  auto blocker = std::make_shared<BlockingAgent>("blocker", "plain answer");
  auto manager = std::make_shared<DelegationToolManager>();
  chat::ToolPtr tool = manager->register_resources({blocker}).front();
  ToolRun run(json::object{{"thread_id", "T-1"}, {"parent_step_id", "parent_call_3"}});
  // Set beforehand so that an untouched variable can be told from an unset one. With a streaming
  // sub-agent the same configuration would leave "parent_call_3" here.
  _DELEGATION_PARENT_STEP_ID_CVAR.set(*run.config.context, std::string("earlier"));

  EXPECT_EQ(run.call(tool, "go").json(), "[blocker] plain answer");
  // Looks at the raw records and not at events(), which would skip anything that is not an event
  // record.
  EXPECT_TRUE(run.written->empty());
  EXPECT_EQ(_DELEGATION_PARENT_STEP_ID_CVAR.get(*run.config.context), "earlier");
  ASSERT_EQ(blocker->runs.size(), 1u);
  // The agent has no thread key, so the parent's T-1 is not passed on in any form.
  EXPECT_EQ(blocker->runs[0].configurable, nullptr);
}

TEST(DelegationCall, ToolsKeepWorkingAfterTheirManagerIsGone) {
  // Declared outside the block so that it outlives the manager, whose one pointer in this test is
  // dropped at the closing brace. The tool has to keep alive by itself whatever it needs for a
  // call.
  chat::ToolPtr tool;
  {
    auto manager = std::make_shared<DelegationToolManager>();
    tool = manager->register_resources({std::make_shared<BlockingAgent>("blocker", "still here")}).front();
  }
  ToolRun run;
  EXPECT_EQ(run.call(tool, "go").json(), "[blocker] still here");
}

// ---- the answer's forms ----

A2AEvent final_event(std::string content, json::object metadata = {}) {
  // Artifacts and usage stay unset here; tests that need them add them to the returned event.
  A2AEvent event;
  event.event_type = A2AStreamEventType::FINAL_RESPONSE;
  event.content = std::move(content);
  event.metadata = std::move(metadata);
  event.is_final = true;
  return event;
}

// Runs the two formatting steps without a manager or a stream: the final record becomes a run
// result, and that becomes the answer. An empty optional stands for a stream that ended without a
// final record.
chat::ToolOutput answer_for(std::optional<A2AStreamRecord> final_chunk) {
  return DelegationAnswer::of("sub", DelegationAnswer::run_result_of(final_chunk));
}

TEST(DelegationAnswer, WithoutExtrasItIsPlainText) {
  // Extras that are present but empty count as absent. "agent_name" is removed as well, so no
  // metadata remains and the answer stays plain text instead of becoming a state update.
  A2AEvent bare = final_event("C", {{"agent_name", "sub"}, {"step_id", ""}, {"previous_step_ids", json::array{}}});
  bare.artifacts = json::array{};
  bare.total_usage = json::object{};
  EXPECT_EQ(answer_for(A2AStreamRecord(bare)).json(), "[sub] C");
  EXPECT_EQ(answer_for(std::nullopt).json(), "[sub] None");
  // A record without "content" answers with its text form.
  EXPECT_EQ(answer_for(A2AStreamRecord(json::object{{"status", "completed"}})).json(),
            "[sub] {'status': 'completed'}");
}

TEST(DelegationAnswer, MetadataLosesInternalKeysAndKeepsStepLinks) {
  // Seven keys go in and three come out: "kind", "step_id" and "previous_step_ids". The first
  // three and "agent_name" are dropped, while the step links stay because here they hold values.
  A2AEvent event = final_event("C", {{"__secret", 1},
                                     {"langgraph_node", "agent"},
                                     {"langchain_x", 2},
                                     {"kind", "final_response"},
                                     {"agent_name", "sub"},
                                     {"step_id", "S"},
                                     {"previous_step_ids", ids({"P"})}});
  chat::ToolOutput output = answer_for(A2AStreamRecord(event));
  ASSERT_TRUE(output.is_command());
  EXPECT_EQ(json::value(output.command().update),
            json::parse(R"({"result": "[sub] C",
                            "metadata": {"kind": "final_response", "previous_step_ids": ["P"], "step_id": "S"}})"));
}

TEST(DelegationAnswer, ArtifactsAndUsageWithoutMetadata) {
  // A map record is read by the same field names as an event. The braces around "artifacts"
  // matter: Boost.JSON turns a list of string-and-value pairs into an object, so one more level is
  // needed to get an array holding that object. With no metadata given, the update has no
  // "metadata" key at all.
  A2AStreamRecord record = json::object{{"content", "C"},
                                        {"artifacts", {{{"name", "a.png"}}}},
                                        {"total_usage", {{"input_tokens", 1}, {"output_tokens", 2}, {"total_tokens", 3}}}};
  chat::ToolOutput output = answer_for(record);
  ASSERT_TRUE(output.is_command());
  EXPECT_EQ(json::value(output.command().update),
            json::parse(R"({"result": "[sub] C", "artifacts": [{"name": "a.png"}],
                            "usage_metadata": {"input_tokens": 1, "output_tokens": 2, "total_tokens": 3}})"));
}

TEST(DelegationAnswer, ABrokenRunResultAnswersWithItsTextForm) {
  LogCapture log(LOGGER);
  // The state must be a map, and 5 is not. Formatting then gives up without throwing: the whole
  // run result is returned in its text form, without the "[sub]" prefix, and one warning says why.
  AgentRunResult broken{{"output", json::value("C")}, {"full_final_state", json::value(5)}};
  EXPECT_EQ(DelegationAnswer::of("sub", broken).json(),
            "{'output': 'C', 'full_final_state': 5}");
  EXPECT_EQ(log.lines_from(logkit::WARNING),
            std::vector<std::string>{"WARNING DelegationToolManager: Error formatting delegation response from 'sub': "
                                     "'full_final_state' must be a map, got int"});
}

}  // namespace
}  // namespace tarn_agents::testing
