// A model (the local OpenAI fake, over real HTTP) calls a JSON-Schema tool
// whose argument is a union of object shapes: the tool receives every field
// the model sent, whichever shape it chose.

#include "tarn_agents/platform/chat/chat_openai.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;

namespace tarn_agents::chat {
namespace {

namespace json = boost::json;
using fake_openai::ScopedEnv;

TEST(UnionToolCall, TheToolReceivesEveryFieldTheModelSent) {
  // As a typed model's generator writes `place: City | Coordinates` and
  // `note: Note | TranslatedNote`.
  const json::object schema = json::parse(R"({"type": "object", "properties": {
      "place": {"anyOf": [
        {"type": "object", "title": "City", "properties": {"city": {"type": "string"}}},
        {"type": "object", "title": "Coordinates", "properties": {"lat": {"type": "number"}, "lon": {"type": "number"}},
         "required": ["lat", "lon"]}]},
      "note": {"anyOf": [
        {"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"]},
        {"type": "object", "properties": {"text": {"type": "string"}, "lang": {"type": "string"}}, "required": ["text"]},
        {"type": "null"}], "default": null}},
    "required": ["place"]})").as_object();
  // These cross the two unions: coordinates with a null note, a city with the two-field note,
  // coordinates with the text-only note. No shape forbids extra fields and City requires none, so
  // {"lat": 52.5, "lon": 13.4} fits City too, and the note with "lang" also fits the shape listed
  // before its own. Keeping only the properties of the first shape that fits would lose those
  // fields.
  const char* const sent[] = {
      R"({"place": {"lat": 52.5, "lon": 13.4}, "note": null})",
      R"({"place": {"city": "Berlin"}, "note": {"text": "hi", "lang": "de"}})",
      R"({"place": {"lat": 52.5, "lon": 13.4}, "note": {"text": "hi"}})",
  };
  json::array responses;
  // Each text is spliced in unquoted, so `arguments` is a JSON object in the script. Order
  // matters: the loop below compares its nth answer with the nth entry.
  for (const char* arguments : sent)
    responses.push_back(json::parse(R"({"tool_calls": [{"name": "locate", "id": "call_1", "arguments": )" +
                                    std::string(arguments) + "}]}"));
  fake_openai::FakeOpenAIServer server(
      fake_openai::parse_script(json::object{{"api_key", "sk-union"}, {"responses", responses}}));
  server.start();
  const ScopedEnv base_url("OPENAI_BASE_URL", server.base_url());
  const ScopedEnv key("OPENAI_API_KEY", "sk-union");

  // Declared before the tool, whose callback holds a reference to it.
  std::vector<json::object> received;
  auto tool = StructuredTool::from_function("locate", "Finds a place", schema,
                                            [&received](json::object arguments, const RunConfig&) -> aio::awaitable<ToolOutput> {
                                              received.push_back(std::move(arguments));
                                              co_return "found";
                                            });
  auto model = ChatOpenAI::create({.model = "gpt-4o"})->bind_tools({tool});
  for (const char* arguments : sent) {
    auto answer = aio::run_blocking([&] { return model->ainvoke({make_human_message("Where?")}); });
    ASSERT_EQ(answer->tool_calls.size(), 1u);
    // The test itself runs the tool on the arguments as the model object returned them, so both
    // that step and the tool must keep the fields.
    aio::run_blocking([&] { return tool->ainvoke(answer->tool_calls[0].args); });
    // back() on an empty vector is undefined, so a callback that never ran ends the test here.
    ASSERT_FALSE(received.empty());
    // Object equality ignores the order of keys but not a missing key: dropping the null note
    // would fail the first case.
    EXPECT_EQ(received.back(), json::parse(arguments).as_object()) << json::serialize(received.back());
  }
  EXPECT_EQ(received.size(), std::size(sent));
}

}  // namespace
}  // namespace tarn_agents::chat
