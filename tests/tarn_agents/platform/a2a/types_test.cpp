// Wire types: parsing validates and names the bad field; writing uses the
// protocol's camelCase names and leaves absent optionals out.

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/a2a/detail/event_text.hpp"
#include "tarn_agents/platform/a2a/events.hpp"
#include "tarn_agents/platform/a2a/jsonrpc.hpp"
#include "tarn_agents/platform/a2a/params.hpp"
#include "tarn_agents/platform/a2a/server_jsonrpc.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/aio/run.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace common = tarn_agents::common;

namespace tarn_agents::a2a {
namespace {

json::value parse(std::string_view text) { return json::parse(text); }

TEST(A2ATypes, MessageRoundTripKeepsCamelCaseAndOmitsAbsentOptionals) {
  auto in = parse(R"({"kind":"message","role":"user","messageId":"m1","contextId":"c1",
    "parts":[{"kind":"text","text":"hi"},
             {"kind":"file","file":{"bytes":"aGk=","name":"a.txt","mimeType":"text/plain"}},
             {"kind":"file","file":{"uri":"http://x/y"}},
             {"kind":"data","data":{"k":1}}]})");
  Message m = Message::from_json(in);
  EXPECT_EQ(m.role, Role::user);
  ASSERT_EQ(m.parts.size(), 4u);
  EXPECT_EQ(std::get<TextPart>(m.parts[0]).text, "hi");
  const auto& bytes = std::get<FileWithBytes>(std::get<FilePart>(m.parts[1]).file);
  EXPECT_EQ(bytes.bytes, "aGk=");
  EXPECT_EQ(bytes.mime_type, "text/plain");
  EXPECT_EQ(std::get<FileWithUri>(std::get<FilePart>(m.parts[2]).file).uri, "http://x/y");
  EXPECT_FALSE(m.task_id.has_value());

  json::object out = m.to_json();
  EXPECT_FALSE(out.contains("taskId"));
  EXPECT_FALSE(out.contains("metadata"));
  EXPECT_EQ(out.at("contextId"), "c1");
  EXPECT_EQ(json::value(out), parse(R"({"kind":"message","role":"user",
    "parts":[{"kind":"text","text":"hi"},
             {"kind":"file","file":{"bytes":"aGk=","mimeType":"text/plain","name":"a.txt"}},
             {"kind":"file","file":{"uri":"http://x/y"}},
             {"kind":"data","data":{"k":1}}],
    "messageId":"m1","contextId":"c1"})"));
}

TEST(A2ATypes, PartWithoutKindIsRecognisedByItsContent) {
  // The connector's request message names its part with "type", not "kind".
  auto m = Message::from_json(parse(R"({"role":"user","messageId":"m","parts":[{"type":"text","text":"q"}]})"));
  EXPECT_EQ(std::get<TextPart>(m.parts.at(0)).text, "q");
  EXPECT_EQ(m.to_json().at("parts").at(0).at("kind"), "text");
}

struct BadCase {
  const char* json;
  const char* field;
};

class MessageValidation : public ::testing::TestWithParam<BadCase> {};

TEST_P(MessageValidation, NamesTheBadField) {
  try {
    Message::from_json(parse(GetParam().json));
    FAIL() << "accepted " << GetParam().json;
  } catch (const common::ValidationError& e) {
    EXPECT_EQ(e.field(), GetParam().field) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageValidation,
    ::testing::Values(
        BadCase{R"([1])", "message"},
        BadCase{R"({"role":"user","parts":[]})", "message.messageId"},
        BadCase{R"({"role":"robot","messageId":"m","parts":[]})", "message.role"},
        BadCase{R"({"kind":"task","role":"user","messageId":"m","parts":[]})", "message.kind"},
        BadCase{R"({"role":"user","messageId":"m","parts":{}})", "message.parts"},
        BadCase{R"({"role":"user","messageId":"m","parts":[{"kind":"text"}]})", "message.parts[0].text"},
        BadCase{R"({"role":"user","messageId":"m","parts":[{"kind":"text","text":"a"},{"kind":"video"}]})",
                "message.parts[1].kind"},
        BadCase{R"({"role":"user","messageId":"m","parts":[{"kind":"file","file":{"name":"x"}}]})",
                "message.parts[0].file"},
        BadCase{R"({"role":"user","messageId":"m","parts":[{"kind":"data","data":[1]}]})", "message.parts[0].data"},
        BadCase{R"({"role":"user","messageId":"m","parts":[],"taskId":5})", "message.taskId"},
        BadCase{R"({"role":"user","messageId":"m","parts":[],"metadata":"x"})", "message.metadata"}));

TEST(A2ATypes, TaskStatesUseTheProtocolTexts) {
  const std::pair<TaskState, const char*> table[] = {
      {TaskState::submitted, "submitted"}, {TaskState::working, "working"},
      {TaskState::input_required, "input-required"}, {TaskState::completed, "completed"},
      {TaskState::canceled, "canceled"}, {TaskState::failed, "failed"},
      {TaskState::rejected, "rejected"}, {TaskState::auth_required, "auth-required"},
      {TaskState::unknown, "unknown"}};
  for (const auto& [state, text] : table) {
    EXPECT_EQ(to_string(state), text);
    EXPECT_EQ(task_state_from_string(text), state);
  }
  EXPECT_THROW(task_state_from_string("done"), common::ValueError);
  EXPECT_TRUE(is_terminal(TaskState::rejected));
  EXPECT_FALSE(is_terminal(TaskState::input_required));
}

TEST(A2ATypes, EventsParseByKind) {
  auto status = event_from_json(parse(R"({"kind":"status-update","taskId":"t","contextId":"c","final":true,
    "status":{"state":"completed","timestamp":"2024-01-01T00:00:00Z",
      "message":{"kind":"message","role":"agent","messageId":"x","parts":[{"kind":"text","text":"done"}]}},
    "metadata":{"a":1}})"));
  const auto& s = std::get<TaskStatusUpdateEvent>(status);
  EXPECT_TRUE(s.final);
  EXPECT_EQ(s.status.state, TaskState::completed);
  EXPECT_EQ(s.status.timestamp, "2024-01-01T00:00:00Z");
  EXPECT_EQ(s.metadata->at("a"), 1);

  auto artifact = event_from_json(parse(R"({"kind":"artifact-update","taskId":"t","contextId":"c",
    "artifact":{"artifactId":"a1","name":"streaming_response","parts":[{"kind":"text","text":"x"}]},
    "append":true,"lastChunk":false})"));
  const auto& a = std::get<TaskArtifactUpdateEvent>(artifact);
  EXPECT_EQ(a.artifact.artifact_id, "a1");
  EXPECT_EQ(a.append, true);
  EXPECT_EQ(a.last_chunk, false);
  EXPECT_FALSE(a.artifact.description.has_value());
  json::object written = a.to_json();
  EXPECT_EQ(written.at("lastChunk"), false);
  EXPECT_FALSE(written.at("artifact").as_object().contains("description"));

  auto task = event_from_json(parse(R"({"kind":"task","id":"t","contextId":"c","status":{"state":"working"},
    "artifacts":[{"artifactId":"a","parts":[]}],"history":[]})"));
  EXPECT_EQ(std::get<Task>(task).artifacts->size(), 1u);
  EXPECT_EQ(event_to_json(task).at("kind"), "task");

  try {
    event_from_json(parse(R"({"kind":"status-update","taskId":"t","contextId":"c","status":{"state":"late"}})"));
    FAIL();
  } catch (const common::ValidationError& e) {
    EXPECT_EQ(e.field(), "result.status.state");
  }
  try {
    event_from_json(parse(R"({"taskId":"t"})"));
    FAIL();
  } catch (const common::ValidationError& e) {
    EXPECT_EQ(e.field(), "result.kind");
  }
}

// An event's text written straight from it is the text of its JSON values,
// with every field present and with each optional left out.
TEST(A2ATypes, AnEventIsWrittenAsTheTextOfItsJsonValues) {
  const char* const events[] = {
      R"({"kind":"task","id":"t1","contextId":"c1","status":{"state":"submitted"}})",
      R"({"kind":"task","id":"t1","contextId":"c1",
        "status":{"state":"working","timestamp":"2026-01-02T03:04:05.678Z",
          "message":{"kind":"message","role":"agent","messageId":"m3","parts":[{"kind":"text","text":"Done \u00e9 \u2713 \"q\"\n"}]}},
        "history":[{"kind":"message","role":"user","messageId":"m1","taskId":"t1","contextId":"c1",
                    "parts":[{"kind":"text","text":"What?","metadata":{"n":1.5}}],"metadata":{"deep":[[{"x":null}]]},
                    "referenceTaskIds":["a","b"],"extensions":[]}],
        "artifacts":[{"artifactId":"a1","name":"final","description":"d","parts":[{"kind":"text","text":"Sunny"},
                     {"kind":"file","file":{"bytes":"iVBORw0K","name":"chart.png","mimeType":"image/png"}},
                     {"kind":"file","file":{"uri":"http://x/y"},"metadata":{"k":false}},
                     {"kind":"data","data":{"rows":[1,2,3],"big":18446744073709551615,"f":1e-05}}],
                     "extensions":["e"],"metadata":{"k":"v"}}],
        "metadata":{"agent_name":"weather","total_usage":{"input_tokens":12}}})",
      R"({"kind":"task","id":"t1","contextId":"c1","status":{"state":"completed"},"history":[],"artifacts":[]})",
      R"({"kind":"message","role":"agent","messageId":"m1","parts":[]})",
      R"({"kind":"status-update","taskId":"t1","contextId":"c1","status":{"state":"completed"},"final":true,
        "metadata":{"time":0.25,"agent_name":"a"}})",
      R"({"kind":"status-update","taskId":"t1","contextId":"c1","status":{"state":"working"},"final":false})",
      R"({"kind":"artifact-update","taskId":"t1","contextId":"c1",
        "artifact":{"artifactId":"a1","parts":[{"kind":"text","text":"x"}]},"append":false,"lastChunk":true,
        "metadata":{}})",
      R"({"kind":"artifact-update","taskId":"t1","contextId":"c1","artifact":{"artifactId":"a1","parts":[]}})",
  };
  for (const char* text : events) {
    const Event event = event_from_json(parse(text));
    std::string written = "[";
    append_event_text(written, event);
    std::string expected = "[";
    expected += common::json_text(event_to_json(event));
    EXPECT_EQ(written, expected) << text;
  }
}

// A stream's response carries the request's id beside its event, or is the
// error response that ends the stream.
TEST(A2AJsonRpc, AStreamResponseIsWrittenWithTheRequestsId) {
  const Event event = event_from_json(parse(R"({"kind":"message","role":"agent","messageId":"m","parts":[]})"));
  const std::string result = common::json_text(event_to_json(event));
  struct Case {
    json::value id;
    std::string sent;
  };
  for (const auto& c : std::vector<Case>{{7, R"({"jsonrpc":"2.0","id":7,"result":)" + result + "}"},
                                         {"r-\u00e9", "{\"jsonrpc\":\"2.0\",\"id\":\"r-\u00e9\",\"result\":" + result + "}"},
                                         {nullptr, R"({"jsonrpc":"2.0","id":null,"result":)" + result + "}"}}) {
    JsonRpcDispatcher::StreamResponse response{std::make_shared<const json::value>(c.id),
                                               std::make_unique<const Event>(event), std::nullopt};
    std::string written;
    response.append_text(written);
    EXPECT_EQ(written, c.sent);
  }
  const json::object error{{"jsonrpc", "2.0"}, {"id", 7}, {"error", {{"code", -32603}, {"message", "boom"}}}};
  JsonRpcDispatcher::StreamResponse failed{std::make_shared<const json::value>(7), nullptr, error};
  std::string written;
  failed.append_text(written);
  EXPECT_EQ(written, R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"boom"}})");
}

// Answers with a task or a message given to it: only what the dispatcher
// writes is looked at.
class FixedAnswers : public RequestHandler {
 public:
  explicit FixedAnswers(Task task) : task_(std::move(task)) {}
  aio::awaitable<Task> on_get_task(TaskQueryParams) override { co_return task_; }
  aio::awaitable<Task> on_cancel_task(TaskIdParams) override { co_return task_; }
  aio::awaitable<SendMessageResult> on_message_send(MessageSendParams params, std::shared_ptr<aio::Context>) override {
    if (params.message.message_id == "wants-message") co_return params.message;
    co_return task_;
  }
  aio::AsyncGenerator<Event> on_message_send_stream(MessageSendParams, std::shared_ptr<aio::Context>) override {
    return {};
  }
  aio::AsyncGenerator<Event> on_resubscribe_to_task(TaskIdParams) override { return {}; }

 private:
  Task task_;
};

// The task or message a call answers with is written straight from it: the
// same bytes as the JSON text of the response built from its JSON values.
TEST(A2AJsonRpc, ACallsResultIsWrittenAsTheTextOfItsJson) {
  const Task task = Task::from_json(parse(R"({"kind":"task","id":"t-1","contextId":"c-1",
    "status":{"state":"completed","timestamp":"2026-01-02T03:04:05+00:00",
      "message":{"kind":"message","role":"agent","messageId":"m2","parts":[{"kind":"text","text":"Fini \u00e9 \"q\"\n"}]}},
    "history":[{"kind":"message","role":"user","messageId":"m1","parts":[{"kind":"text","text":"line\u2028\u0001"}],
                "metadata":{"n":1.5,"big":18446744073709551615,"deep":[[{"x":null}]]}}],
    "artifacts":[{"artifactId":"a1","name":"final_response","parts":[
      {"kind":"file","file":{"bytes":"iVBORw0K","name":"c.png","mimeType":"image/png"}},
      {"kind":"data","data":{"rows":[1,-2.5e-7,true]}}],"metadata":{"k":"v"}}],
    "metadata":{"agent_name":"w"}})"));
  JsonRpcDispatcher dispatcher(AgentCard{}, std::make_shared<FixedAnswers>(task));
  const std::string message_params = R"({"message":{"kind":"message","role":"user","messageId":"wants-message",)"
                                     R"("parts":[{"kind":"text","text":"\u00e9\t"}]}})";
  struct Case {
    std::string request;
    json::value id;
    json::value result;
  };
  const std::vector<Case> cases{
      {R"({"jsonrpc":"2.0","id":3,"method":"message/send","params":{"message":{"kind":"message","role":"user",)"
       R"("messageId":"m","parts":[{"kind":"text","text":"x"}]}}})",
       3, task.to_json()},
      {R"({"jsonrpc":"2.0","id":"r-\u00e9","method":"message/send","params":)" + message_params + "}", "r-\u00e9",
       Message::from_json(parse(message_params).at("message")).to_json()},
      {R"({"jsonrpc":"2.0","id":null,"method":"tasks/get","params":{"id":"t-1"}})", nullptr, task.to_json()},
      {R"({"jsonrpc":"2.0","id":4,"method":"tasks/cancel","params":{"id":"t-1"}})", 4, task.to_json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto reply = aio::run_blocking([&] { return dispatcher.handle(c.request); });
    ASSERT_TRUE(reply.response);
    const json::object expected{{"jsonrpc", "2.0"}, {"id", c.id}, {"result", c.result}};
    EXPECT_EQ(*reply.response, common::json_text(expected));
  }
}

TEST(A2ATypes, AgentCardKeepsUndeclaredFieldsAndChecksSkills) {
  auto in = parse(R"({"name":"Echo","description":"d","url":"http://127.0.0.1:1/","version":"1.0",
    "capabilities":{"streaming":true},"defaultInputModes":["text"],"defaultOutputModes":["text"],
    "skills":[{"id":"s","name":"S","description":"sd","tags":["a","b"],"examples":["e"]}],
    "securitySchemes":{"k":{"type":"apiKey"}}})");
  AgentCard card = AgentCard::from_json(in);
  EXPECT_EQ(card.capabilities.streaming, true);
  EXPECT_FALSE(card.capabilities.push_notifications.has_value());
  ASSERT_EQ(card.skills.size(), 1u);
  EXPECT_EQ(card.skills[0].examples->at(0), "e");
  EXPECT_EQ(json::value(card.to_json()), in);

  try {
    AgentCard::from_json(parse(R"({"name":"E","description":"d","url":"u","version":"1",
      "capabilities":{},"defaultInputModes":[],"defaultOutputModes":[],"skills":[{"id":"s","name":"S","description":"x"}]})"));
    FAIL();
  } catch (const common::ValidationError& e) {
    EXPECT_EQ(e.field(), "AgentCard.skills[0].tags");
  }
}

TEST(A2ATypes, SendParamsCarryRequestMetadataBesideTheMessage) {
  auto params = MessageSendParams::from_json(parse(R"({"message":{"role":"user","messageId":"m",
    "parts":[{"kind":"text","text":"q"}]},"metadata":{"tool_configs":{"x":{"k":1}}},
    "configuration":{"blocking":false,"historyLength":3}})"));
  EXPECT_EQ(params.metadata->at("tool_configs").at("x").at("k"), 1);
  EXPECT_EQ(params.configuration->blocking, false);
  EXPECT_EQ(params.configuration->history_length, 3);
  EXPECT_FALSE(params.configuration->to_json().contains("acceptedOutputModes"));
  EXPECT_EQ(TaskQueryParams::from_json(parse(R"({"id":"t"})")).to_json(), (json::object{{"id", "t"}}));
  EXPECT_THROW(TaskIdParams::from_json(parse(R"({"id":3})")), common::ValidationError);
}

TEST(A2AJsonRpc, ResponseIsEitherResultOrError) {
  auto ok = JsonRpcResponse::from_json(parse(R"({"jsonrpc":"2.0","id":"r1","result":{"kind":"task"}})"));
  EXPECT_TRUE(ok.is_success());
  EXPECT_EQ(ok.id, "r1");

  auto err = JsonRpcResponse::from_json(
      parse(R"({"jsonrpc":"2.0","id":7,"error":{"code":-32001,"message":"Task not found: t"}})"));
  EXPECT_FALSE(err.is_success());
  EXPECT_EQ(err.error->code, error_code::TASK_NOT_FOUND);
  EXPECT_EQ(err.to_json().at("error").at("message"), "Task not found: t");
  EXPECT_FALSE(err.to_json().contains("result"));

  const BadCase bad[] = {
      {R"({"id":1,"result":{}})", "jsonrpc"},
      {R"({"jsonrpc":"1.0","id":1,"result":{}})", "jsonrpc"},
      {R"({"jsonrpc":"2.0","id":1.5,"result":{}})", "id"},
      {R"({"jsonrpc":"2.0","id":1})", "result"},
      {R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":1,"message":"m"}})", "result"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":"x","message":"m"}})", "error.code"},
  };
  for (const auto& c : bad) {
    try {
      JsonRpcResponse::from_json(parse(c.json));
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const common::ValidationError& e) {
      EXPECT_EQ(e.field(), c.field) << c.json;
    }
  }
}

TEST(A2AJsonRpc, RequestChecksVersionMethodIdAndParams) {
  auto req = JsonRpcRequest::from_json(parse(R"({"jsonrpc":"2.0","id":"a","method":"tasks/get","params":{"id":"t"}})"));
  EXPECT_EQ(req.method, method::TASKS_GET);
  EXPECT_EQ(json::value(req.to_json()), parse(R"({"jsonrpc":"2.0","id":"a","method":"tasks/get","params":{"id":"t"}})"));
  const BadCase bad[] = {
      {R"({"jsonrpc":"2.0","id":1})", "method"},
      {R"({"jsonrpc":"2.0","id":{},"method":"m"})", "id"},
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":[1]})", "params"},
  };
  for (const auto& c : bad) {
    try {
      JsonRpcRequest::from_json(parse(c.json));
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const common::ValidationError& e) {
      EXPECT_EQ(e.field(), c.field) << c.json;
    }
  }
}

}  // namespace
}  // namespace tarn_agents::a2a
