// MIME tables, the file-name and MIME-type lookups, and the artifact record
// with its strict base64 check.

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/artifacts/artifact.hpp"
#include "tarn_agents/artifacts/base64.hpp"
#include "tarn_agents/artifacts/mime_type.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <exception>

namespace common = tarn_agents::common;

namespace tarn_agents {
namespace {

namespace json = boost::json;

TEST(MimeTables, SizesOrderAndLastExtensionWins) {
  EXPECT_EQ(all_mime_types().size(), 43u);
  const auto& ext = EXTENSION_TO_MIME_TYPE();
  ASSERT_EQ(ext.size(), 45u);
  EXPECT_EQ(ext[0].first, ".txt");
  EXPECT_EQ(ext[1].first, ".html");
  EXPECT_EQ(ext[2].first, ".htm");
  EXPECT_EQ(ext[3].first, ".css");
  EXPECT_EQ(ext[42].first, ".otf");
  EXPECT_EQ(ext[44].first, ".woff2");
  const auto& rev = MIME_TYPE_TO_EXTENSION();
  EXPECT_EQ(rev.size(), 41u);
  EXPECT_EQ(rev.front().first, MimeType::TEXT_PLAIN);
  for (const auto& [type, extension] : rev) {
    EXPECT_NE(type, MimeType::APPLICATION_XML);
    EXPECT_NE(type, MimeType::APPLICATION_OCTET_STREAM);
  }
  EXPECT_EQ(to_string(MimeType::APPLICATION_DOCX),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(to_string(MimeType::FONT_WOFF2), "font/woff2");
}

TEST(MimeTables, FileNameToMimeType) {
  const std::pair<const char*, const char*> cases[] = {
      {"data.csv", "text/csv"},           {"REPORT.PDF", "application/pdf"},
      {"photo.JPEG", "image/jpeg"},       {"archive.tar.gz", "application/gzip"},
      {"notes.xml", "text/xml"},          {"README", "application/octet-stream"},
      {"ends.", "application/octet-stream"}, {".env", "application/octet-stream"},
      {"old.files/readme", "application/octet-stream"}, {"page.htm", "text/html"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(to_string(get_mime_type_from_filename(name)), mime) << name;
}

TEST(MimeTables, MimeTypeToExtensionIsExact) {
  const std::pair<const char*, const char*> found[] = {
      {"text/csv", ".csv"}, {"text/html", ".htm"}, {"image/jpeg", ".jpeg"},
      {"image/tiff", ".tif"}, {"text/markdown", ".markdown"}};
  for (const auto& [mime, ext] : found) EXPECT_EQ(get_extension_from_mime_type(mime), ext) << mime;
  for (const char* mime : {"application/xml", "application/octet-stream", "TEXT/CSV", "text/csv; charset=utf-8"})
    EXPECT_FALSE(get_extension_from_mime_type(mime).has_value()) << mime;
}

TEST(ArtifactRecord, DefaultsAndPayloadForm) {
  Artifact a = Artifact::from_json(json::parse(R"({"data":"","name":"n","mime_type":"text/plain","extra":1})"));
  EXPECT_EQ(a.artifact_type, ArtifactType::FILE);
  EXPECT_EQ(a.description, "");
  EXPECT_FALSE(a.metadata.has_value());
  EXPECT_EQ(json::value(a.to_json()), json::parse(R"({"artifact_type":"file","data":"","name":"n",
    "description":"","mime_type":"text/plain","metadata":null})"));
  Artifact t = Artifact::create("YWJj", "x", "text/plain", "d", ArtifactType::TEXT, json::object{{"k", 1}});
  EXPECT_EQ(t.to_json().at("artifact_type"), "text");
  EXPECT_EQ(t.to_json().at("metadata").at("k"), 1);
}

TEST(ArtifactRecord, Base64AcceptAndRejectTable) {
  for (const char* ok : {"", "YWJj", "YWI=", "YQ==", "aGVsbG8gd29ybGQ="}) {
    EXPECT_NO_THROW(Artifact::create(ok, "n", "text/plain")) << ok;
  }
  const char* rejected[] = {"YWI",  "YW I=", "YWI=\n", "YWI==", "YQ==YQ==", "====", "=YWJ",
                            "ab-_", "YW_j", "YWJ\xc3\xa9", " YWJj", "YWJjZA", "YWJjZA="};
  for (const char* bad : rejected) {
    try {
      Artifact::create(bad, "n", "text/plain");
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const common::ValidationError& e) {
      EXPECT_EQ(e.field(), "data");
      EXPECT_NE(std::string(e.what()).find("Artifact.data must be a valid base64-encoded string"), std::string::npos);
    }
  }
  EXPECT_EQ(Artifact::validate_base64("YWI="), "YWI=");
}

TEST(ArtifactRecord, InvalidBase64MessageIsExactAndKeepsTheReasonAsCause) {
  try {
    Artifact::validate_base64("YWI");
    ADD_FAILURE() << "accepted 'YWI'";
  } catch (const common::ValueError& e) {
    EXPECT_STREQ(e.what(), "Artifact.data must be a valid base64-encoded string");
    std::string reason;
    try {
      std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
      reason = cause.what();
    }
    EXPECT_FALSE(reason.empty());
  }
}

TEST(ArtifactRecord, FieldErrorsNameTheField) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"n","mime_type":"m"})", "data"},
      {R"({"data":"","mime_type":"m"})", "name"},
      {R"({"data":"","name":"n"})", "mime_type"},
      {R"({"data":5,"name":"n","mime_type":"m"})", "data"},
      {R"({"data":"","name":"n","mime_type":"m","artifact_type":"video"})", "artifact_type"},
      {R"({"data":"","name":"n","mime_type":"m","description":null})", "description"},
      {R"({"data":"","name":"n","mime_type":"m","metadata":[1]})", "metadata"},
  };
  for (const auto& [text, field] : cases) {
    try {
      Artifact::from_json(json::parse(text));
      ADD_FAILURE() << "accepted " << text;
    } catch (const common::ValidationError& e) {
      EXPECT_EQ(e.field(), field) << text;
    }
  }
}

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("a"), "YQ==");
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode("abc"), "YWJj");
  EXPECT_EQ(base64_encode(std::string("\xff\x00\x10", 3)), "/wAQ");
  EXPECT_EQ(base64_decode_strict("/wAQ"), std::string("\xff\x00\x10", 3));
}

}  // namespace
}  // namespace tarn_agents
