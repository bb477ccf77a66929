#include "examples/tools/table_generator_tool.hpp"

#include "tarn_agents/artifacts/base64.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace table = tarn_agents::examples::table_generator_tool;

namespace {

namespace json = boost::json;

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    auto next = text.find(separator, at);
    parts.push_back(text.substr(at, next - at));
    if (next == std::string::npos) return parts;
    at = next + separator.size();
  }
}

TEST(TableGenerator, TheDefaultsGiveAFiveRowTableAsMarkdownAndCsv) {
  auto tool = std::make_shared<table::TableGeneratorTool>();
  auto response = aio::run_blocking([&] { return tool->ainvoke({}); }).json().as_object();
  const std::string result(response.at("result").as_string());
  const std::string lead = "I have generated a 5-row table with columns: Name, Age, City.\n\n";
  ASSERT_EQ(result.rfind(lead, 0), 0u) << result;
  auto markdown = split(result.substr(lead.size()), "\n");
  ASSERT_EQ(markdown.size(), 7u);
  EXPECT_EQ(markdown[0], "| Name | Age | City |");
  EXPECT_EQ(markdown[1], "| --- | --- | --- |");

  const auto& artifact = response.at("artifacts").as_array().at(0).as_object();
  EXPECT_EQ(artifact.at("name"), "sample_data.csv");
  EXPECT_EQ(artifact.at("description"), "Generated table with 5 rows and 3 columns");
  EXPECT_EQ(artifact.at("mime_type"), "text/csv");
  EXPECT_EQ(artifact.at("artifact_type"), "file");
  auto csv = tarn_agents::base64_decode_strict(artifact.at("data").as_string());
  ASSERT_TRUE(csv);
  auto records = split(*csv, "\r\n");
  ASSERT_EQ(records.size(), 7u);  // header, five rows, the empty rest after the last CR LF
  EXPECT_EQ(records[0], "Name,Age,City");
  EXPECT_EQ(records[6], "");
  // The preview and the file hold the same cells.
  const std::regex row(R"((Alice|Bob|Charlie|Diana|Eve|Frank|Grace|Henry),([2-5][0-9]|6[0-5]),(.+))");
  for (int i = 1; i <= 5; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(records[i], m, row)) << records[i];
    EXPECT_EQ(markdown[i + 1], "| " + m[1].str() + " | " + m[2].str() + " | " + m[3].str() + " |");
  }
}

TEST(TableGenerator, CellsFollowTheFirstKeywordInTheColumnName) {
  const std::vector<std::string> columns{"Username", "Company Name", "Manager", "Language", "Page", "Percentage",
                                         "Capacity", "Email Name", "Age Rating", "E-mail", "Price", "Email", "Score"};
  auto data = table::generate_sample_data(5, columns);
  ASSERT_EQ(data.size(), 5u);
  const std::regex name("Alice|Bob|Charlie|Diana|Eve|Frank|Grace|Henry");
  const std::regex age("[2-5][0-9]|6[0-5]");
  const std::regex city("New York|London|Tokyo|Paris|Sydney|Berlin|Toronto|Mumbai");
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto& r = data[i];
    const std::string n = std::to_string(i + 1);
    for (int c : {0, 1, 7}) EXPECT_TRUE(std::regex_match(r[c], name)) << columns[c] << ": " << r[c];
    for (int c : {2, 3, 4, 5, 8}) EXPECT_TRUE(std::regex_match(r[c], age)) << columns[c] << ": " << r[c];
    EXPECT_TRUE(std::regex_match(r[6], city)) << r[6];
    EXPECT_EQ(r[9], "Value" + n);
    EXPECT_EQ(r[10], "Value" + n);
    EXPECT_EQ(r[11].rfind("user" + n + "@", 0), 0u) << r[11];
    const int score = std::stoi(r[12]);
    EXPECT_TRUE(score >= 1 && score <= 100);
  }
}

TEST(TableGenerator, CsvQuotingEmptyColumnsAndNoRows) {
  EXPECT_EQ(table::create_csv_data({{"a,b", "say \"hi\"", "line\nbreak", "plain"}}, {"x", "y", "z", "w"}),
            "x,y,z,w\r\n\"a,b\",\"say \"\"hi\"\"\",\"line\nbreak\",plain\r\n");
  EXPECT_EQ(table::create_csv_data({{"Value1"}}, {""}), "\"\"\r\nValue1\r\n");
  EXPECT_EQ(table::create_markdown_table({{"Value1"}}, {""}), "|  |\n| --- |\n| Value1 |");

  auto no_columns = table::generate_table(2, std::vector<std::string>{}, "t");
  EXPECT_EQ(no_columns.at("result"), "I have generated a 2-row table with columns: .\n\n|  |\n|  |\n|  |\n|  |");
  EXPECT_EQ(no_columns.at("artifacts").at(0).at("description"), "Generated table with 2 rows and 0 columns");
  EXPECT_EQ(tarn_agents::base64_decode_strict(no_columns.at("artifacts").at(0).at("data").as_string()), "\r\n\r\n\r\n");

  auto comma = table::generate_table(1, std::vector<std::string>{"City, Country"});
  const std::string result(comma.at("result").as_string());
  EXPECT_NE(result.find("| City, Country |"), std::string::npos);
  auto csv = tarn_agents::base64_decode_strict(comma.at("artifacts").at(0).at("data").as_string());
  EXPECT_EQ(csv->rfind("\"City, Country\"\r\n", 0), 0u);

  auto none = table::generate_table(0);
  EXPECT_EQ(none.at("result"), "I have generated a 0-row table with columns: Name, Age, City.\n\n| No data |\n|---------|");
  EXPECT_EQ(tarn_agents::base64_decode_strict(none.at("artifacts").at(0).at("data").as_string()), "Name,Age,City\r\n");
  EXPECT_EQ(table::generate_table(1, std::nullopt, "report").at("artifacts").at(0).at("name"), "report.csv");
}

TEST(TableGenerator, TheSchemaAllowsOneToAHundredRows) {
  auto tool = std::make_shared<table::TableGeneratorTool>();
  auto hundred = aio::run_blocking([&] { return tool->ainvoke({{"rows", 100}}); }).json();
  const std::string result(hundred.at("result").as_string());
  EXPECT_EQ(split(result, "\n").size(), 2u + 2u + 100u);
  for (int bad : {0, 101}) {
    EXPECT_THROW(aio::run_blocking([&] { return tool->ainvoke({{"rows", bad}}); }), common::ValidationError) << bad;
  }
  EXPECT_THROW(aio::run_blocking([&] { return tool->ainvoke({{"columns", {1, 2}}}); }), common::ValidationError);
}

}  // namespace
