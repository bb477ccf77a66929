// Artifact delivery: which part a payload becomes, once per task.

#include "executor_test_support.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/level.hpp"

#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents::testing {
namespace {

struct Sent {
  std::vector<a2a::TaskArtifactUpdateEvent> updates;
};

Sent send_payloads(ArtifactDesk& desk, json::array payloads, std::optional<std::string> task_id = "t") {
  auto queue = new_queue();
  a2a::TaskUpdater updater(queue, "t", "c");
  aio::run_blocking([&]() -> aio::awaitable<void> {
    for (const auto& p : payloads) co_await desk.delivery.handle_artifact_event(p, updater, task_id);
  });
  Sent sent;
  for (auto& e : drain(queue)) sent.updates.push_back(artifact_of(e));
  return sent;
}

TEST(ExecutorArtifacts, PayloadsBecomeTextOrFileParts) {
  struct Case {
    std::string name;
    json::object payload;
    bool text_part;
    std::string text_or_bytes;
    std::string artifact_name;
    std::optional<std::string> file_name;
    std::optional<std::string> mime;
  };
  const std::vector<Case> cases = {
      {"file data with a text MIME type travels as a file part, never base64 in a text part",
       {{"data", "YSxiCg=="}, {"name", "t.csv"}, {"mime_type", "text/csv"}}, false, "YSxiCg==", "t.csv", "t.csv",
       "text/csv"},
      {"an image", {{"data", "iVBORw0K"}, {"name", "p.png"}, {"mime_type", "image/png"}}, false, "iVBORw0K", "p.png",
       "p.png", "image/png"},
      {"no MIME type", {{"data", "AAEC"}, {"name", "b.bin"}}, false, "AAEC", "b.bin", "b.bin",
       "application/octet-stream"},
      {"a text key wins", {{"data", "e30="}, {"text", "{}"}, {"mime_type", "application/json"}}, true, "{}",
       "Generated Artifact", {}, {}},
      {"no name", {{"data", "AAEC"}}, false, "AAEC", "Generated Artifact", "artifact", "application/octet-stream"},
      {"a text key wins over a null MIME type", {{"data", "AAEC"}, {"text", "hi"}, {"mime_type", nullptr}}, true,
       "hi", "Generated Artifact", {}, {}},
      {"a text key wins over a numeric MIME type", {{"data", "AAEC"}, {"text", "hi"}, {"mime_type", 7}}, true, "hi",
       "Generated Artifact", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArtifactDesk desk;
    auto sent = send_payloads(desk, json::array{c.payload});
    ASSERT_EQ(sent.updates.size(), 1u);
    const auto& update = sent.updates[0];
    EXPECT_EQ(update.artifact.name, c.artifact_name);
    EXPECT_FALSE(update.append);
    EXPECT_FALSE(update.last_chunk);
    ASSERT_EQ(update.artifact.parts.size(), 1u);
    if (c.text_part) {
      EXPECT_EQ(std::get<a2a::TextPart>(update.artifact.parts[0]).text, c.text_or_bytes);
    } else {
      const auto& file = std::get<a2a::FileWithBytes>(std::get<a2a::FilePart>(update.artifact.parts[0]).file);
      EXPECT_EQ(file.bytes, c.text_or_bytes);
      EXPECT_EQ(file.name, c.file_name);
      EXPECT_EQ(file.mime_type, c.mime);
    }
  }
}

TEST(ExecutorArtifacts, EachPayloadGoesOncePerTask) {
  LogCapture logs(EXECUTORS_LOGGER);
  ArtifactDesk desk;
  json::object payload{{"data", "AAEC"}, {"name", "chart.png"}, {"mime_type", "image/png"}};
  json::object other_description = payload;
  other_description["description"] = "another";
  other_description["metadata"] = json::object{{"x", 1}};
  auto sent = send_payloads(desk, json::array{payload, payload, other_description});
  EXPECT_EQ(sent.updates.size(), 1u);
  bool logged = false;
  for (const auto& m : logs.messages(logkit::WARNING))
    logged = logged || (m.rfind("Skipping duplicate artifact: chart.png (hash: ", 0) == 0 && m.ends_with("...)"));
  EXPECT_TRUE(logged);
  // Another task sends it again; without a task id nothing is deduplicated.
  EXPECT_EQ(send_payloads(desk, json::array{payload}, "other").updates.size(), 1u);
  EXPECT_EQ(send_payloads(desk, json::array{payload, payload}, std::nullopt).updates.size(), 2u);
}

TEST(ExecutorArtifacts, UpdateMetadataIsThePayloadsOwnPlusTime) {
  ArtifactDesk desk;
  json::object payload{{"data", "AAEC"}, {"name", "n"}, {"metadata", json::object{{"source", "tool"}}}};
  auto sent = send_payloads(desk, json::array{payload});
  EXPECT_EQ(*sent.updates[0].metadata, (json::object{{"source", "tool"}, {"time", 0.0}}));
  const auto& part = std::get<a2a::FilePart>(sent.updates[0].artifact.parts[0]);
  EXPECT_EQ(*part.metadata, (json::object{{"source", "tool"}}));
  EXPECT_EQ(*send_payloads(desk, json::array{payload}, std::nullopt).updates[0].metadata,
            (json::object{{"source", "tool"}}));
}

TEST(ExecutorArtifacts, BadPayloadsAreLoggedAndSkipped) {
  LogCapture logs(EXECUTORS_LOGGER);
  ArtifactDesk desk;
  json::object null_mime{{"data", "AAEC"}, {"name", "n"}, {"mime_type", nullptr}};
  auto sent = send_payloads(desk, json::array{json::object{{"data", ""}}, "not a map", null_mime, null_mime});
  EXPECT_TRUE(sent.updates.empty());
  EXPECT_TRUE(logs.contains(logkit::WARNING, "Artifact payload missing 'data' field"));
  bool part_error = false, payload_error = false;
  for (const auto& m : logs.messages(logkit::ERROR)) {
    part_error = part_error || m.rfind("Failed to create artifact part: ", 0) == 0;
    payload_error = payload_error || m.rfind("Failed to process artifact payload: ", 0) == 0;
  }
  EXPECT_TRUE(part_error);
  EXPECT_TRUE(payload_error);
  // The failed payload was recorded: its second copy is a duplicate.
  bool duplicate = false;
  for (const auto& m : logs.messages(logkit::WARNING)) duplicate = duplicate || m.rfind("Skipping duplicate", 0) == 0;
  EXPECT_TRUE(duplicate);
}

TEST(ExecutorArtifacts, AnArtifactsValueThatIsNotAListFailsItemByItem) {
  struct Case {
    std::string name;
    json::value artifacts;
    std::size_t refused_items;  // each logged, none sent
  };
  const std::vector<Case> cases = {
      {"a map: each key", json::object{{"data", "AAEC"}, {"name", "n"}}, 2},
      {"a text: each character", "ab\u00e9", 3},
      {"an empty text: nothing", "", 0},
  };
  const std::string task_id = "t";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs(EXECUTORS_LOGGER);
    ArtifactDesk desk;
    auto queue = new_queue();
    a2a::TaskUpdater updater(queue, "t", "c");
    const A2AStreamRecord chunk = json::object{{"artifacts", c.artifacts}};
    EXPECT_NO_THROW(aio::run_blocking([&] { return desk.delivery.process_event_artifacts(chunk, updater, task_id); }));
    EXPECT_TRUE(drain(queue).empty());
    std::size_t refused = 0;
    for (const auto& m : logs.messages(logkit::ERROR))
      if (m.rfind("Failed to process artifact payload: artifact payload must be a map, got str", 0) == 0) ++refused;
    EXPECT_EQ(refused, c.refused_items);
  }
  // A number or a boolean cannot be iterated at all.
  for (const json::value& artifacts : {json::value(3), json::value(true)}) {
    ArtifactDesk desk;
    a2a::TaskUpdater updater(new_queue(), "t", "c");
    const A2AStreamRecord chunk = json::object{{"artifacts", artifacts}};
    EXPECT_THROW(aio::run_blocking([&] { return desk.delivery.process_event_artifacts(chunk, updater, task_id); }),
                 common::TypeError)
        << json::serialize(artifacts);
  }
}

}  // namespace
}  // namespace tarn_agents::testing
