// The connector's records and update handlers, fed protocol events directly.

#include "tarn_agents/utils/detail/a2a_conversions.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace a2a = tarn_agents::a2a;
namespace common = tarn_agents::common;

namespace tarn_agents {
namespace {

namespace json = boost::json;

a2a::TaskStatusUpdateEvent status_event(std::string_view text) {
  return a2a::TaskStatusUpdateEvent::from_json(json::parse(text));
}
a2a::TaskArtifactUpdateEvent artifact_event(std::string_view text) {
  return a2a::TaskArtifactUpdateEvent::from_json(json::parse(text));
}

// A status update with one agent message of the given parts.
std::string status_json(std::string_view state, std::string_view parts, bool final = false,
                        std::string_view metadata = "") {
  std::string out = R"({"kind":"status-update","taskId":"t1","contextId":"c1","final":)";
  out += final ? "true" : "false";
  out += R"(,"status":{"state":")" + std::string(state) + R"(","timestamp":"2025-01-01T00:00:00Z")";
  if (!parts.empty())
    out += R"(,"message":{"kind":"message","role":"agent","messageId":"m","parts":)" + std::string(parts) + "}";
  out += "}";
  if (!metadata.empty()) out += R"(,"metadata":)" + std::string(metadata);
  return out + "}";
}

std::vector<std::string> keys_of(const json::object& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o) out.emplace_back(k);
  return out;
}

TEST(A2AConnectorRecords, RequestMessageAndStreamingRequest) {
  json::object text = a2a_conversions::create_message_payload(std::string("hi"));
  const json::object& inner = text.at("message").as_object();
  EXPECT_EQ(keys_of(inner), (std::vector<std::string>{"role", "parts", "messageId"}));
  EXPECT_EQ(inner.at("parts"), json::parse(R"([{"type":"text","text":"hi"}])"));
  EXPECT_TRUE(std::regex_match(std::string(inner.at("messageId").as_string()),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

  json::object map = a2a_conversions::create_message_payload(json::object{{"q", "caf\xc3\xa9"}, {"n", json::array{1, 2}}},
                                                           "", std::string("ctx"));
  EXPECT_EQ(map.at("message").at("parts").at(0).at("text"), "{\"q\": \"caf\\u00e9\", \"n\": [1, 2]}");
  EXPECT_FALSE(map.at("message").as_object().contains("taskId"));
  EXPECT_EQ(map.at("message").at("contextId"), "ctx");

  StreamingRequest a = a2a_conversions::create_streaming_request(std::string("q"), json::object{{"task_id", "t"}});
  StreamingRequest b = a2a_conversions::create_streaming_request(std::string("q"), json::object{{"context_id", ""}});
  EXPECT_EQ(a.params.message.task_id, "t");
  EXPECT_FALSE(b.params.message.context_id.has_value());
  EXPECT_EQ(a.params.metadata, json::object{});
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.id, a.params.message.message_id);
  StreamingRequest c = a2a_conversions::create_streaming_request(
      std::string("q"), json::object{{"metadata", json::object{{"tool_configs", json::object{}}}}, {"other", 1}});
  EXPECT_TRUE(c.params.metadata->contains("tool_configs"));
  EXPECT_THROW(a2a_conversions::create_streaming_request(std::string("q"), json::object{{"metadata", "x"}}),
               common::ValidationError);
}

TEST(A2AConnectorRecords, ErrorRecord) {
  json::object e = a2a_conversions::create_error_response("error", "No response received");
  EXPECT_EQ(json::value(e), json::parse(R"({"status":"error","task_state":"failed","content":"No response received",
    "task_id":"","context_id":"","final":true,"artifacts":[],"error_type":"error",
    "message":"An unexpected error occurred: No response received"})"));
  EXPECT_EQ(keys_of(ArtifactInfo{}.to_json()),
            (std::vector<std::string>{"artifact_id", "name", "content_type", "mime_type", "file_name", "has_file_data",
                                      "has_file_uri", "file_data", "file_uri", "description", "parts"}));
}

struct StatusCase {
  const char* label;
  std::string event;
  std::optional<std::string> content;  // nothing: no record
  const char* status = "success";
  const char* task_state = "working";
  bool final = false;
  const char* metadata_status = nullptr;
};

TEST(A2AConnectorStatus, StatusUpdateTable) {
  const std::string tools2 = R"({"tool_info":{"tool_calls":[{"name":"a"},{"name":"b"}]}})";
  const std::string tools2_done = R"({"tool_info":{"tool_calls":[{"name":"a"},{"name":"b","output":null}]}})";
  const std::string one_done = R"({"tool_info":{"name":"calc","output":"4"}})";
  const StatusCase cases[] = {
      {"tools running", status_json("working", R"([{"kind":"text","text":""}])", false, tools2),
       "Processing with tools: a, b", "success", "working", false, "running"},
      {"tools finished", status_json("working", R"([{"kind":"text","text":""}])", false, tools2_done),
       "Completed a, b", "success", "working", false, "finished"},
      {"one tool finished", status_json("working", R"([{"kind":"text","text":""}])", false, one_done),
       "Completed calc", "success", "working", false, "finished"},
      {"message text wins", status_json("working", R"([{"kind":"text","text":"Using a"}])", false, tools2),
       "Using a", "success", "working", false, "running"},
      {"tool info only in a data part",
       status_json("working", R"([{"kind":"data","data":{"tool_info":{"name":"x","output":1}}}])"), std::nullopt},
      {"tool info without a status message", status_json("working", "", false, one_done), std::nullopt},
      {"plain status", status_json("working", R"([{"kind":"text","text":"a"},{"kind":"text","text":"b"}])"),
       "a\nb"},
      {"generic completion", status_json("completed", R"([{"kind":"text","text":" Task completed successfully.\n"}])", true),
       std::nullopt},
      {"generic completion without stop",
       status_json("completed", R"([{"kind":"text","text":"Task completed successfully"}])", true), std::nullopt},
      {"completed without text", status_json("completed", "", true), std::nullopt},
      {"completed notice, not final",
       status_json("completed", R"([{"kind":"text","text":"Task completed successfully."}])", false),
       "Task completed successfully.", "success", "completed"},
      // A remote failure is reported as one, and ends the exchange.
      {"failed with text", status_json("failed", R"([{"kind":"text","text":"Error: boom"}])", true), "Error: boom",
       "error", "failed", true},
      {"canceled without text", status_json("canceled", "", true), "Remote agent task canceled", "error", "canceled",
       true},
      {"failed but not final", status_json("failed", R"([{"kind":"text","text":"retrying"}])", false), "retrying",
       "success", "failed", false},
      // The failure wins over tool progress carried by the same update.
      {"failed with tool information",
       status_json("failed", R"([{"kind":"text","text":"tool broke"}])", true, one_done), "tool broke", "error",
       "failed", true},
      {"canceled with tool information and a blank text",
       status_json("canceled", R"([{"kind":"text","text":""}])", true, tools2), "Remote agent task canceled", "error",
       "canceled", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto chunk = a2a_conversions::handle_task_state_update(status_event(c.event));
    ASSERT_EQ(chunk.has_value(), c.content.has_value());
    if (!chunk) continue;
    EXPECT_EQ(keys_of(*chunk), (std::vector<std::string>{"status", "task_state", "content", "task_id", "context_id",
                                                         "final", "timestamp", "metadata"}));
    EXPECT_EQ(chunk->at("content"), json::value(*c.content));
    EXPECT_EQ(chunk->at("status"), c.status);
    EXPECT_EQ(chunk->at("task_state"), c.task_state);
    EXPECT_EQ(chunk->at("final"), c.final);
    EXPECT_EQ(chunk->at("timestamp"), "2025-01-01T00:00:00Z");
    EXPECT_EQ(chunk->at("task_id"), "t1");
    if (c.metadata_status) {
      EXPECT_EQ(chunk->at("metadata").at("status"), c.metadata_status);
      EXPECT_EQ(chunk->at("metadata").at("kind"), "agent_thinking_step");
    }
  }
}

TEST(A2AConnectorStatus, MalformedToolInformationFails) {
  EXPECT_THROW(a2a_conversions::handle_task_state_update(status_event(status_json(
                   "working", R"([{"kind":"text","text":""}])", false, R"({"tool_info":{"tool_calls":[{"id":1}]}})"))),
               common::TypeError);
  EXPECT_THROW(a2a_conversions::handle_task_state_update(status_event(
                   status_json("working", R"([{"kind":"text","text":""}])", false, R"({"tool_info":{"output":1}})"))),
               common::KeyError);
}

TEST(A2AConnectorStatus, TasksAndMessages) {
  auto task = [](std::string_view state, std::string_view artifacts, std::string_view status_parts = "") {
    std::string text = R"({"kind":"task","id":"t9","contextId":"c9","status":{"state":")" + std::string(state) + "\"";
    if (!status_parts.empty())
      text += R"(,"message":{"kind":"message","role":"agent","messageId":"m","parts":)" + std::string(status_parts) + "}";
    text += "}";
    if (!artifacts.empty()) text += R"(,"artifacts":)" + std::string(artifacts);
    return a2a::Task::from_json(json::parse(text + "}"));
  };
  const std::string one = R"([{"artifactId":"a1","name":"answer","parts":[{"kind":"text","text":"42"}]}])";
  const std::pair<const char*, bool> finals[] = {{"working", false}, {"input-required", false}, {"completed", true},
                                                 {"failed", true},   {"canceled", true},        {"rejected", false}};
  for (const auto& [state, final] : finals) {
    auto chunk = a2a_conversions::process_task_object(task(state, one), json::array{});
    ASSERT_TRUE(chunk) << state;
    EXPECT_EQ(chunk->at("final"), final) << state;
    EXPECT_EQ(chunk->at("task_state"), state);
  }
  auto failed = a2a_conversions::process_task_object(task("failed", one), json::array{});
  EXPECT_EQ(failed->at("status"), "error");
  // A failed or canceled task that says nothing is still reported as a failure.
  const std::string file_only = R"([{"artifactId":"f","parts":[{"kind":"file","file":{"uri":"u"}}]}])";
  for (const char* state : {"failed", "canceled"}) {
    for (const std::string& artifacts : {std::string(), file_only}) {
      auto silent = a2a_conversions::process_task_object(task(state, artifacts), json::array{});
      ASSERT_TRUE(silent) << state;
      EXPECT_EQ(silent->at("content"), json::value("Remote agent task " + std::string(state)));
      EXPECT_EQ(silent->at("status"), "error");
      EXPECT_EQ(silent->at("task_state"), state);
      EXPECT_EQ(silent->at("final"), true);
    }
  }

  EXPECT_FALSE(a2a_conversions::process_task_object(
      task("completed", R"([{"artifactId":"f","parts":[{"kind":"file","file":{"uri":"u"}}]}])"), json::array{}));
  auto from_status = a2a_conversions::process_task_object(task("working", "", R"([{"kind":"text","text":"hello"}])"),
                                                        json::array{});
  EXPECT_EQ(from_status->at("content"), "hello");

  json::array collected{json::object{{"artifact_id", "a1"}, {"name", "early"}}};
  auto merged = a2a_conversions::process_task_object(
      task("completed", R"([{"artifactId":"a1","parts":[{"kind":"text","text":"x"}]},
                            {"artifactId":"a2","name":"n","description":"d","parts":[{"kind":"text","text":"y"}]},
                            {"artifactId":"a2","parts":[]}])"),
      collected);
  const json::array& arts = merged->at("artifacts").as_array();
  ASSERT_EQ(arts.size(), 2u);
  EXPECT_EQ(arts[0].at("name"), "early");
  EXPECT_EQ(arts[1].at("artifact_id"), "a2");
  EXPECT_EQ(arts[1].at("parts"), 1);
  EXPECT_EQ(arts[1].at("description"), "d");
  EXPECT_EQ(merged->at("content"), "x\ny");
  EXPECT_EQ(collected.size(), 1u);
  EXPECT_TRUE(std::regex_match(std::string(merged->at("timestamp").as_string()),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")));

  auto message = [](std::string_view parts) {
    return a2a::Message::from_json(json::parse(R"({"role":"agent","messageId":"m","taskId":"t","contextId":"c","parts":)" +
                                               std::string(parts) + "}"));
  };
  EXPECT_FALSE(a2a_conversions::process_message_object(message("[]")));
  EXPECT_FALSE(a2a_conversions::process_message_object(message(R"([{"kind":"data","data":{}}])")));
  auto reply = a2a_conversions::process_message_object(message(R"([{"kind":"text","text":"hi"}])"));
  EXPECT_EQ(reply->at("task_state"), "working");
  EXPECT_EQ(reply->at("final"), false);
  EXPECT_EQ(reply->at("metadata").at("kind"), "agent_default");
}

std::string artifact_json(std::string_view id, std::string_view name, std::string_view parts, std::string_view flags) {
  return R"({"kind":"artifact-update","taskId":"t","contextId":"c","artifact":{"artifactId":")" + std::string(id) +
         R"(","name":")" + std::string(name) + R"(","parts":)" + std::string(parts) + "}" +
         (flags.empty() ? "" : "," + std::string(flags)) + "}";
}

TEST(A2AConnectorArtifacts, StreamedTextPassesEveryPieceAndCompletesOnTheLast) {
  ArtifactTracker tracker;
  const char* pieces[][2] = {{"Hel", R"("append":false,"lastChunk":false)"},
                             {"lo", R"("append":true,"lastChunk":false)"},
                             {"Hello", R"("append":true,"lastChunk":true)"}};
  std::vector<json::object> chunks;
  for (const auto& [text, flags] : pieces) {
    auto chunk = a2a_conversions::handle_artifact_update_event(
        artifact_event(artifact_json("s1", "streaming_response",
                                     R"([{"kind":"text","text":")" + std::string(text) + "\"}]", flags)),
        tracker);
    ASSERT_TRUE(chunk) << text;
    chunks.push_back(*chunk);
  }
  EXPECT_EQ(keys_of(chunks[0]), (std::vector<std::string>{"status", "task_state", "content", "artifacts", "final",
                                                          "task_id", "context_id", "metadata"}));
  EXPECT_EQ(chunks[1].at("content"), "lo");
  EXPECT_EQ(chunks[1].at("task_state"), "working");
  EXPECT_EQ(chunks[1].at("artifacts").as_array().size(), 1u);
  EXPECT_EQ(chunks[2].at("task_state"), "completed");
  EXPECT_EQ(chunks[2].at("final"), true);
  EXPECT_EQ(chunks[2].at("metadata").at("kind"), "final_response");
  EXPECT_EQ(tracker.collected_artifacts.size(), 1u);

  // An identical repeat brings nothing new and is skipped unless it is a last chunk.
  EXPECT_FALSE(a2a_conversions::handle_artifact_update_event(
      artifact_event(artifact_json("s1", "streaming_response", R"([{"kind":"text","text":"Hello"}])", "")), tracker));
}

TEST(A2AConnectorArtifacts, StreamedAnswerListsItsOwnEntryAndTheReplyGathersEveryArtifactOnce) {
  ArtifactTracker tracker;
  std::vector<json::object> chunks;
  auto feed = [&](const std::string& event) {
    auto chunk = a2a_conversions::handle_artifact_update_event(artifact_event(event), tracker);
    ASSERT_TRUE(chunk) << event;
    chunks.push_back(*chunk);
  };
  feed(artifact_json("f1", "chart.png", R"([{"kind":"file","file":{"bytes":"AAAA"}}])", R"("lastChunk":true)"));
  feed(artifact_json("s1", "streaming_response", R"([{"kind":"text","text":"Hel"}])", R"("lastChunk":false)"));
  feed(artifact_json("s1", "streaming_response", R"([{"kind":"text","text":"lo"}])",
                     R"("append":true,"lastChunk":true)"));
  const json::object& last = chunks.back();
  EXPECT_EQ(last.at("task_state"), "completed");
  EXPECT_EQ(last.at("final"), true);
  ASSERT_EQ(last.at("artifacts").as_array().size(), 1u);
  EXPECT_EQ(last.at("artifacts").at(0).at("artifact_id"), "s1");

  // Folded into one reply, with or without a final answer listing them all
  // again, every artifact is there once, in the order first seen.
  for (bool with_final_answer : {false, true}) {
    SCOPED_TRACE(with_final_answer);
    std::vector<json::object> stream = chunks;
    if (with_final_answer)
      stream.push_back(*a2a_conversions::handle_artifact_update_event(
          artifact_event(artifact_json("r1", "final_response", R"([{"kind":"text","text":"Hello"}])",
                                       R"("lastChunk":true)")),
          tracker));
    json::object reply = a2a_conversions::create_error_response("error", "No response received");
    bool stop = false;
    for (const auto& chunk : stream)
      reply = a2a_conversions::merge_stream_chunk_into_final(chunk, std::move(reply), stop);
    const json::array& artifacts = reply.at("artifacts").as_array();
    ASSERT_EQ(artifacts.size(), 2u);
    EXPECT_EQ(artifacts[0].at("artifact_id"), "f1");
    EXPECT_EQ(artifacts[1].at("artifact_id"), "s1");
  }
}

// A new version of a file artifact passes with its own data, and its entry
// replaces the old version's in the tracker and in the merged reply.
TEST(A2AConnectorArtifacts, AnUpdateOfTheSameFileWithNewContentPasses) {
  struct Step {
    const char* file;
    bool passes;
    const char* data;  // the entry's file_data, or nullptr for none
    const char* uri;   // the entry's file_uri, or nullptr for none
  };
  const Step steps[] = {
      {R"({"bytes":"AAAA","name":"a.bin"})", true, "AAAA", nullptr},
      {R"({"bytes":"BBBB","name":"a.bin"})", true, "BBBB", nullptr},  // same size, other bytes
      {R"({"bytes":"BBBB","name":"a.bin"})", false, "BBBB", nullptr},  // a plain repeat
      {R"({"uri":"http://x/1","name":"a.bin"})", true, nullptr, "http://x/1"},
      {R"({"uri":"http://x/2","name":"a.bin"})", true, nullptr, "http://x/2"},
      {R"({"uri":"http://x/2","name":"a.bin"})", false, nullptr, "http://x/2"},
  };
  ArtifactTracker tracker;
  json::object reply = a2a_conversions::create_error_response("error", "No response received");
  for (const auto& step : steps) {
    SCOPED_TRACE(step.file);
    auto chunk = a2a_conversions::handle_artifact_update_event(
        artifact_event(artifact_json("f1", "a.bin", R"([{"kind":"file","file":)" + std::string(step.file) + "}]",
                                     R"("lastChunk":true)")),
        tracker);
    ASSERT_EQ(tracker.collected_artifacts.size(), 1u);
    const json::value& entry = tracker.collected_artifacts[0];
    EXPECT_EQ(entry.at("file_data"), step.data ? json::value(step.data) : json::value(nullptr));
    EXPECT_EQ(entry.at("file_uri"), step.uri ? json::value(step.uri) : json::value(nullptr));
    if (!step.passes) continue;  // a repeat as a last chunk passes too; only new versions are looked at
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->at("artifacts"), json::array{entry});
    bool stop = false;
    reply = a2a_conversions::merge_stream_chunk_into_final(*chunk, std::move(reply), stop);
    EXPECT_EQ(reply.at("artifacts"), json::array{entry});  // replaced, not added beside
  }

  // Not as a last chunk, a plain repeat gives nothing.
  ArtifactTracker fresh;
  const std::string file = R"([{"kind":"file","file":{"bytes":"AAAA","name":"a.bin"}}])";
  EXPECT_TRUE(a2a_conversions::handle_artifact_update_event(artifact_event(artifact_json("f1", "a.bin", file, "")), fresh));
  EXPECT_FALSE(a2a_conversions::handle_artifact_update_event(artifact_event(artifact_json("f1", "a.bin", file, "")), fresh));
}

TEST(A2AConnectorArtifacts, FileContentTable) {
  struct Case {
    const char* file;
    const char* content;
    const char* data_key;  // "file_data", "file_uri" or nothing
  };
  const Case cases[] = {
      {R"({"bytes":"iVBORw0K","name":"c.png"})", "File artifact: c.png (8 bytes base64 data)", "file_data"},
      {R"({"uri":"http://x/d.pdf","name":"d.pdf"})", "File artifact: d.pdf (URI: http://x/d.pdf)", "file_uri"},
      {R"({"bytes":"","name":"e"})", "File artifact: e (no content available)", nullptr},
      {R"({"uri":""})", "File artifact: None (no content available)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const a2a::Part part = a2a::part_from_json(json::parse(R"({"kind":"file","file":)" + std::string(c.file) + "}"));
    const json::value file = json::parse(c.file);
    json::object record{{"file_name", nullptr}};
    if (const json::value* name = file.as_object().if_contains("name")) record["file_name"] = *name;
    a2a_conversions::extract_file_content(std::get<a2a::FilePart>(part).file, record);
    EXPECT_EQ(record.at("content"), c.content);
    EXPECT_EQ(record.contains("file_data"), c.data_key && std::string(c.data_key) == "file_data");
    EXPECT_EQ(record.contains("file_uri"), c.data_key && std::string(c.data_key) == "file_uri");
  }
}

TEST(A2AConnectorArtifacts, AppendedPieceEqualToThePreviousOneStillPasses) {
  // Each appended piece extends the text, so two equal pieces in a row are
  // both new; the reader's concatenation must give the whole text back.
  const std::vector<std::vector<std::string>> streams = {{"1", "0", "0", "!"}, {"a", "\n", "\n", "b"}, {"x", "x"}};
  for (const auto& pieces : streams) {
    ArtifactTracker tracker;
    std::string expected, streamed;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      expected += pieces[i];
      const bool last = i + 1 == pieces.size();
      const std::string flags = std::string(R"("append":)") + (i ? "true" : "false") +
                                R"(,"lastChunk":)" + (last ? "true" : "false");
      const std::string parts = R"([{"kind":"text","text":)" + json::serialize(json::value(pieces[i])) + "}]";
      auto chunk = a2a_conversions::handle_artifact_update_event(
          artifact_event(artifact_json("s1", "streaming_response", parts, flags)), tracker);
      if (!chunk) continue;
      streamed += std::string(chunk->at("content").as_string());
      EXPECT_EQ(chunk->at("task_state"), last ? "completed" : "working");
    }
    EXPECT_EQ(streamed, expected);
    EXPECT_EQ(tracker.collected_artifacts.size(), 1u);
  }
}

TEST(A2AConnectorArtifacts, FinalResponseFilesAndOtherParts) {
  ArtifactTracker tracker;
  auto file = a2a_conversions::handle_artifact_update_event(
      artifact_event(artifact_json("f1", "chart.png",
                                   R"([{"kind":"file","file":{"bytes":"iVBORw0K","name":"chart.png","mimeType":"image/png"}}])",
                                   R"("lastChunk":true)")),
      tracker);
  EXPECT_EQ(file->at("content"), "File artifact: chart.png (8 bytes base64 data)");
  const json::value& entry = file->at("artifacts").at(0);
  EXPECT_EQ(entry.at("has_file_data"), true);
  EXPECT_EQ(entry.at("file_data"), "iVBORw0K");
  EXPECT_EQ(entry.at("mime_type"), "image/png");
  EXPECT_EQ(entry.at("description"), nullptr);

  auto uri = a2a_conversions::handle_artifact_update_event(
      artifact_event(artifact_json("f2", "doc", R"([{"kind":"file","file":{"uri":"http://x/d.pdf"}}])", "")), tracker);
  EXPECT_EQ(uri->at("content"), "File artifact: None (URI: http://x/d.pdf)");
  EXPECT_EQ(uri->at("artifacts").at(0).at("has_file_uri"), true);

  EXPECT_FALSE(a2a_conversions::handle_artifact_update_event(
      artifact_event(artifact_json("d1", "data", R"([{"kind":"data","data":{"a":1}}])", "")), tracker));
  EXPECT_FALSE(a2a_conversions::handle_artifact_update_event(artifact_event(artifact_json("e", "empty", "[]", "")),
                                                           tracker));

  auto mixed = a2a_conversions::handle_artifact_update_event(
      artifact_event(artifact_json("m1", "mixed",
                                   R"([{"kind":"file","file":{"uri":"u"}},{"kind":"text","text":"t"}])", "")),
      tracker);
  EXPECT_EQ(mixed->at("content"), "t");
  EXPECT_EQ(mixed->at("artifacts").at(0).at("content_type"), "text");

  auto answer = a2a_conversions::handle_artifact_update_event(
      artifact_event(artifact_json("r1", "final_response", R"([{"kind":"text","text":"done"}])",
                                   R"("lastChunk":true,"metadata":{"status":"custom"})")),
      tracker);
  EXPECT_EQ(answer->at("task_state"), "completed");
  EXPECT_EQ(answer->at("artifacts").as_array().size(), 3u);  // every artifact collected before
  EXPECT_EQ(answer->at("metadata").at("status"), "custom");
  auto again = a2a_conversions::handle_artifact_update_event(
      artifact_event(artifact_json("r1", "final_response", R"([{"kind":"text","text":"done"}])", R"("lastChunk":true)")),
      tracker);
  EXPECT_EQ(again->at("task_state"), "completed");
  auto not_last = a2a_conversions::handle_artifact_update_event(
      artifact_event(artifact_json("r2", "final_response", R"([{"kind":"text","text":"x"}])", "")), tracker);
  EXPECT_EQ(not_last->at("task_state"), "working");
  EXPECT_EQ(not_last->at("artifacts"), json::array{});
  EXPECT_EQ(tracker.collected_artifacts.size(), 3u);

  // Two artifacts sharing a name are both collected; the second's chunk lists the first.
  auto twin = a2a_conversions::handle_artifact_update_event(
      artifact_event(artifact_json("f9", "chart.png", R"([{"kind":"file","file":{"bytes":"AAAA"}}])", "")), tracker);
  EXPECT_EQ(twin->at("artifacts").at(0).at("artifact_id"), "f1");
  EXPECT_EQ(tracker.collected_artifacts.size(), 4u);
}

TEST(A2AConnectorArtifacts, HashIgnoresContentAndDescription) {
  json::object a{{"artifact_id", "x"}, {"artifact_name", "n"}, {"content_type", "text"}, {"content", "1"}};
  json::object b = a;
  b["content"] = "2";
  b["description"] = "d";
  EXPECT_EQ(a2a_conversions::create_artifact_hash(a), a2a_conversions::create_artifact_hash(b));
  EXPECT_EQ(a2a_conversions::create_artifact_hash(a).size(), 64u);
  b["mime_type"] = "text/plain";
  EXPECT_NE(a2a_conversions::create_artifact_hash(a), a2a_conversions::create_artifact_hash(b));
}

TEST(A2AConnectorStream, ClientPairSharesItsOptionsAndWaitsLongByDefault) {
  a2a::AgentCard card;
  card.url = "http://127.0.0.1:9/";
  struct Case {
    json::value http_kwargs;
    std::optional<std::chrono::milliseconds> timeout;
  };
  const Case cases[] = {
      {nullptr, std::chrono::seconds(360)},
      {json::object{}, std::chrono::seconds(360)},
      {json::object{{"timeout", 30}}, std::chrono::seconds(30)},
      {json::object{{"timeout", nullptr}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::serialize(c.http_kwargs));
    auto [http, client] = a2a_conversions::create_a2a_client(card, c.http_kwargs);
    EXPECT_EQ(http.options().timeout, c.timeout);
    EXPECT_EQ(client.url(), card.url);
  }
  EXPECT_THROW(a2a_conversions::create_a2a_client(card, json::object{{"proxies", "x"}}), common::TypeError);
}

TEST(A2AConnectorMerge, FoldsChunksIntoOneReply) {
  bool stop = false;
  json::object reply = a2a_conversions::create_error_response("error", "No response received");
  reply = a2a_conversions::merge_stream_chunk_into_final(json::object{{"content", "hi"}}, std::move(reply), stop);
  EXPECT_FALSE(stop);
  EXPECT_EQ(json::value(reply), json::parse(R"({"status":"success","task_state":"working","content":"hi",
    "task_id":"","context_id":"","final":false,"artifacts":[]})"));
  reply = a2a_conversions::merge_stream_chunk_into_final(
      json::object{{"status", "success"}, {"final", true}, {"artifacts", json::array{1}}}, std::move(reply), stop);
  EXPECT_EQ(reply.at("artifacts"), json::array{1});
  reply = a2a_conversions::merge_stream_chunk_into_final(json::object{{"final", false}}, std::move(reply), stop);
  EXPECT_EQ(reply.at("artifacts"), json::array{1});  // from the last final chunk

  // An error record carrying only "content" (as the stream's own) keeps its text.
  json::object client_error = a2a_conversions::create_error_response("client_side_exception", "Connection refused");
  client_error.stable_erase("message");
  json::object failed = a2a_conversions::merge_stream_chunk_into_final(client_error, reply, stop);
  EXPECT_TRUE(stop);
  EXPECT_EQ(failed.at("content"), "Connection refused");
  EXPECT_EQ(failed.at("error_type"), "error");
  json::object canceled = a2a_conversions::merge_stream_chunk_into_final(
      json::object{{"status", "error"}, {"task_state", "canceled"}, {"content", "stopped"}}, reply, stop);
  EXPECT_EQ(canceled.at("task_state"), "canceled");

  // A failure keeps the ids the stream reported: its own, else the earlier ones.
  reply["task_id"] = "t1";
  reply["context_id"] = "c1";
  json::object own_ids = a2a_conversions::merge_stream_chunk_into_final(
      json::object{{"status", "error"}, {"task_state", "failed"}, {"task_id", "t2"}, {"context_id", "c2"}}, reply,
      stop);
  EXPECT_EQ(own_ids.at("task_id"), "t2");
  EXPECT_EQ(own_ids.at("context_id"), "c2");
  json::object earlier_ids = a2a_conversions::merge_stream_chunk_into_final(
      json::object{{"status", "error"}, {"task_id", ""}, {"content", "cut"}}, reply, stop);
  EXPECT_EQ(earlier_ids.at("task_id"), "t1");
  EXPECT_EQ(earlier_ids.at("context_id"), "c1");
  EXPECT_EQ(a2a_conversions::merge_stream_chunk_into_final(json::object{{"status", "error"}}, reply, stop).at("content"),
            "Unknown error");
}

TEST(A2AConnectorMerge, MetadataTimeFallsBackToTheLastPositiveTime) {
  struct Case {
    std::vector<json::value> times;
    json::value expected;
  };
  const Case cases[] = {
      {{12.5, 0.0}, 12.5},
      {{12.5, 1e-10}, 1e-10},
      {{12.5, -5e-11}, 12.5},  // (nearly) zero counts as missing
      {{12.5, -1e-10}, -1e-10},
      {{0.0, 0.0}, 0.0},
      {{3, "n/a"}, 3.0},
  };
  for (const auto& c : cases) {
    json::object reply{{"status", "success"}};
    std::optional<double> last;
    for (const auto& t : c.times)
      std::tie(reply, last) = a2a_conversions::handle_chunk_metadata(json::object{{"metadata", json::object{{"time", t}}}},
                                                                   std::move(reply), last);
    std::tie(reply, last) = a2a_conversions::handle_chunk_metadata(json::object{{"metadata", json::object{}}},
                                                                 std::move(reply), last);
    reply = a2a_conversions::ensure_final_metadata_time(std::move(reply), last);
    EXPECT_EQ(reply.at("metadata").at("time"), c.expected) << json::serialize(json::value_from(c.times));
  }
}

}  // namespace
}  // namespace tarn_agents
