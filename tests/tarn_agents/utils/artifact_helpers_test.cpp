// Artifact helpers: MIME inference and encoding rules, the deduplication
// cache, the Command and legacy response forms, deprecation notices.

#include "tarn_agents/utils/artifact_helpers.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/deprecation.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;

namespace tarn_agents {
namespace {

namespace json = boost::json;

TEST(ArtifactHandler, MimeTypeAndEncodingRules) {
  ArtifactHandler h;
  struct Case {
    const char* label;
    ArtifactData data;
    const char* name;
    std::optional<std::string> mime;
    const char* expected_mime;
    const char* expected_data;
  };
  const Case cases[] = {
      {"csv text from the name", std::string("a,b"), "data.csv", std::nullopt, "text/csv", "YSxi"},
      {"empty mime counts as none", std::string("a,b"), "data.csv", std::string(""), "text/csv", "YSxi"},
      {"json text", std::string("{}"), "x", std::string("application/json"), "application/json", "e30="},
      {"base64 text of a text type is encoded again", std::string("YWJj"), "t.txt", std::nullopt, "text/plain",
       "WVdKag=="},
      {"png bytes", ArtifactBytes{std::string("\x89PNG", 4)}, "c.png", std::nullopt, "image/png", "iVBORw=="},
      {"binary text is taken as base64", std::string("iVBORw=="), "blob", std::nullopt, "application/octet-stream",
       "iVBORw=="},
      {"bytes of a text type", ArtifactBytes{"hi"}, "n.md", std::nullopt, "text/markdown", "aGk="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    json::object record = h.create_artifact("done", c.data, c.name, "", c.mime, false);
    EXPECT_EQ(record.at("result"), "done");
    const json::object& payload = record.at("artifact").as_object();
    EXPECT_EQ(payload.at("mime_type"), c.expected_mime);
    EXPECT_EQ(payload.at("data"), c.expected_data);
    EXPECT_EQ(payload.size(), 6u);
  }
  try {
    h.create_artifact("r", std::string("not base64!"), "file.bin", "", std::nullopt, false);
    FAIL();
  } catch (const common::ValidationError& e) {
    EXPECT_NE(std::string(e.what()).find("Artifact.data must be a valid base64-encoded string"), std::string::npos);
  }
  EXPECT_EQ(h.get_cache_size(), 0u);
}

TEST(ArtifactHandler, DeduplicationCache) {
  ArtifactHandler h;
  json::object first = h.create_artifact("r1", std::string("x,y"), "t.csv", "first");
  json::object again = h.create_artifact("r2", std::string("x,y"), "t.csv", "second");
  EXPECT_EQ(again.at("result"), "Using cached artifact: t.csv");
  EXPECT_EQ(again.at("artifact"), first.at("artifact"));
  EXPECT_EQ(again.at("artifact").at("description"), "first");
  EXPECT_EQ(h.get_cache_size(), 1u);
  h.create_artifact("r", std::string("x,y"), "u.csv");
  h.create_artifact("r", std::string("x,y"), "t.csv", "", std::string("text/plain"));
  EXPECT_EQ(h.get_cache_size(), 3u);
  h.clear_cache();
  EXPECT_EQ(h.get_cache_size(), 0u);

  // Bytes and their own base64 text, for one binary type and name, are one artifact.
  EXPECT_EQ(ArtifactHandler::generate_artifact_hash("AQID", "f.bin", "application/octet-stream"),
            ArtifactHandler::generate_artifact_hash(
                h.create_artifact("r", ArtifactBytes{"\x01\x02\x03"}, "f.bin", "", std::nullopt, false)
                    .at("artifact").at("data").as_string().c_str(),
                "f.bin", "application/octet-stream"));
  EXPECT_EQ(ArtifactHandler::generate_artifact_hash("a", "b", "c").size(), 64u);
}

TEST(ArtifactHelpers, CommandAndLegacyForms) {
  chat::Command plain = create_artifact_command("ok", std::string("t"), "a.txt", "", std::nullopt, json::object{});
  EXPECT_EQ(plain.update.size(), 2u);
  chat::Command with_meta =
      create_artifact_command("ok", std::string("t"), "a.txt", "", std::nullopt, json::object{{"k", 1}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : with_meta.update) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"result", "artifacts", "metadata"}));

  std::vector<std::string> notices;
  {
    common::ScopedDeprecationSink sink([&](const std::string& m) { notices.push_back(m); });
    json::object a = create_text_artifact_response("r", "t", "a.txt");
    json::object b = create_artifact_response("r", std::string("t"), "a.txt");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.at("artifacts").as_array().size(), 1u);
    ArtifactHandler().create_file_artifact("r", std::string("t"), "a.txt");
  }
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_NE(notices[0].find("0.5.0"), std::string::npos);
  EXPECT_NE(notices[0].find("Use create_artifact_command(...) which handles text and binary."), std::string::npos);
  EXPECT_NE(notices[2].find("create_file_artifact"), std::string::npos);
}

TEST(ArtifactHelpers, MultipleArtifactsCommand) {
  EXPECT_THROW(create_multiple_artifacts_command("r"), common::ValueError);
  EXPECT_THROW(create_multiple_artifacts_command("r", std::vector<ArtifactItem>{}), common::ValueError);
  try {
    create_multiple_artifacts_command("r", std::vector<ArtifactItem>{json::value(json::object{{"data", ""},
                                                                                              {"artifact_name", "x"},
                                                                                              {"mime_type", "m"}})});
    FAIL();
  } catch (const common::ValueError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Invalid artifact dict: ", 0), 0u) << e.what();
  }
  EXPECT_THROW(create_multiple_artifacts_command("r", std::vector<ArtifactItem>{json::value("text")}),
               common::TypeError);
  chat::Command two = create_multiple_artifacts_command(
      "r", std::vector<ArtifactItem>{Artifact::create("", "one", "text/plain"),
                                     json::value(json::object{{"data", "YQ=="}, {"name", "two"}, {"mime_type", "m"}})});
  const json::array& payloads = two.update.at("artifacts").as_array();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].at("name"), "one");
  EXPECT_EQ(payloads[1].at("description"), "");
  EXPECT_EQ(payloads[1].at("metadata"), nullptr);
}

TEST(ArtifactHelpers, DelegationAnswersAndErrors) {
  EXPECT_EQ(create_error_response("boom"), "Error: boom");
  auto [text, none] = extract_artifacts_from_agent_response("plain");
  EXPECT_EQ(text, "plain");
  EXPECT_TRUE(none.empty());
  auto [whole, _] = extract_artifacts_from_agent_response(json::object{{"a", 1}});
  EXPECT_EQ(whole, "{'a': 1}");
  auto [nothing, __] = extract_artifacts_from_agent_response(json::object{{"output", nullptr}});
  EXPECT_EQ(nothing, "None");
  auto [answer, arts] = extract_artifacts_from_agent_response(
      json::object{{"output", "hi"}, {"full_final_state", json::object{{"artifacts", json::array{1, 2}}}}});
  EXPECT_EQ(answer, "hi");
  EXPECT_EQ(arts.size(), 2u);
  auto [x, not_list] = extract_artifacts_from_agent_response(
      json::object{{"output", "hi"}, {"full_final_state", json::object{{"artifacts", "x"}}}});
  EXPECT_TRUE(not_list.empty());
  EXPECT_THROW(extract_artifacts_from_agent_response(json::object{{"full_final_state", json::array{}}}),
               common::AttributeError);

  EXPECT_EQ(json::value(create_delegation_response_with_artifacts("r", {}, "sub").update),
            json::parse(R"({"result":"[sub] r"})"));
  EXPECT_EQ(create_delegation_response_with_artifacts("r", {}, "").update.at("result"), "r");
  EXPECT_TRUE(create_delegation_response_with_artifacts("r", json::array{1}, "").update.contains("artifacts"));
}

}  // namespace
}  // namespace tarn_agents
