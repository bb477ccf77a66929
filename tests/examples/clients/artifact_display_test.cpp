#include "examples/clients/artifact_display.hpp"

#include "tarn_agents/artifacts/base64.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common = tarn_agents::common;

namespace {

namespace json = boost::json;
using tarn_agents::base64_encode;
using tarn_agents::examples::artifact_lines;
using tarn_agents::examples::decode_base64_lenient;
using Lines = std::vector<std::string>;

json::value encoded(std::string_view bytes) { return json::value(base64_encode(bytes)); }

json::object entry(json::value name, json::value mime, json::value data) {
  return json::object{{"artifact_id", "a1"}, {"name", name}, {"content_type", "file"}, {"mime_type", mime},
                      {"file_data", data}};
}

TEST(ArtifactDisplay, ShowsACsvPreviewAnImageSizeOrANote) {
  const std::string csv = "Name,Age,City\r\nAlice,30,Paris\r\n";
  EXPECT_EQ(artifact_lines(entry("t.csv", "text/csv", encoded(csv))),
            (Lines{"Name: t.csv", "Type: text/csv", "CSV Preview (first 200 chars): " + csv + "..."}));
  const std::string png(1234, '\x89');
  EXPECT_EQ(artifact_lines(entry("i.png", "image/png", encoded(png))),
            (Lines{"Name: i.png", "Type: image/png", "Image size: 1234 bytes"}));
  EXPECT_EQ(artifact_lines(entry("d.pdf", "application/pdf", encoded("%PDF"))),
            (Lines{"Name: d.pdf", "Type: application/pdf", "File data available (base64 encoded)"}));
}

TEST(ArtifactDisplay, APreviewHoldsExactly200CharactersOfALongerText) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "é";
  auto lines = artifact_lines(entry("t.csv", "text/csv", encoded(text)));
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "é";
  EXPECT_EQ(lines.at(2), "CSV Preview (first 200 chars): " + expected + "...");
}

TEST(ArtifactDisplay, EntriesWithoutFileDataShowOnlyNameAndType) {
  EXPECT_EQ(artifact_lines(entry("answer", nullptr, nullptr)), (Lines{"Name: answer", "Type: None"}));
  EXPECT_EQ(artifact_lines(entry("empty", "image/png", "")), (Lines{"Name: empty", "Type: image/png"}));
  EXPECT_EQ(artifact_lines(json::object{{"content", "text"}}), (Lines{"Name: unknown", "Type: unknown"}));
}

TEST(ArtifactDisplay, UndecodableDataIsReportedOnItsLine) {
  auto bad_padding = artifact_lines(entry("t.csv", "text/csv", "QUJDRA"));
  EXPECT_EQ(bad_padding.at(2), "Could not decode file data: Incorrect padding");
  auto bad_count = artifact_lines(entry("i.png", "image/png", "QUJDR"));
  EXPECT_EQ(bad_count.at(2).rfind("Could not decode file data: Invalid base64-encoded string", 0), 0u);
  auto not_utf8 = artifact_lines(entry("t.csv", "text/csv", encoded("\xff\xfe")));
  EXPECT_EQ(not_utf8.at(2).rfind("Could not decode file data: ", 0), 0u);
  EXPECT_EQ(artifact_lines(entry("x", nullptr, "QUJD")).at(2),
            "Could not decode file data: the entry has no 'mime_type'");
}

TEST(ArtifactDisplay, LenientBase64SkipsForeignCharactersAndStopsAtPadding) {
  EXPECT_EQ(decode_base64_lenient("QU JD\nRA=="), "ABCD");
  EXPECT_EQ(decode_base64_lenient("QUJDRA==ignored"), "ABCD");
  EXPECT_EQ(decode_base64_lenient(""), "");
  EXPECT_THROW(decode_base64_lenient("QUJDRA="), common::ValueError);
}

}  // namespace
