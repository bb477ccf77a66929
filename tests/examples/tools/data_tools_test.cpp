#include "examples/tools/data_generator_tool.hpp"
#include "examples/tools/data_visualizer_tool.hpp"

#include "examples/imaging/availability.hpp"
#include "examples/imaging/canvas.hpp"
#include "examples/tools/chart_rendering.hpp"

#include "tarn_agents/artifacts/base64.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace imaging = tarn_agents::examples::imaging;
namespace generator = tarn_agents::examples::data_generator_tool;
namespace visualizer = tarn_agents::examples::data_visualizer_tool;

namespace {

namespace json = boost::json;

std::vector<std::string> keys_of(const json::object& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record) keys.emplace_back(key);
  return keys;
}

void expect_values_in(const json::value& values, std::int64_t low, std::int64_t high, std::size_t count) {
  ASSERT_EQ(values.as_array().size(), count);
  for (const auto& v : values.as_array()) {
    EXPECT_GE(v.as_int64(), low);
    EXPECT_LE(v.as_int64(), high);
  }
}

TEST(DataGenerator, TheThreeKindsWithTheirLabelsRangesAndUnits) {
  auto tool = std::make_shared<generator::DataGeneratorTool>();
  EXPECT_TRUE(tool->store_final_output);
  auto sales = aio::run_blocking([&] { return tool->ainvoke({}); }).json().as_object();
  EXPECT_EQ(keys_of(sales), (std::vector<std::string>{"title", "labels", "values", "units"}));
  EXPECT_EQ(sales.at("title"), "Monthly Sales Data");
  EXPECT_EQ(sales.at("labels"), json::parse(R"(["Jan", "Feb", "Mar", "Apr", "May"])"));
  expect_values_in(sales.at("values"), 1000, 5000, 5);
  EXPECT_EQ(sales.at("units"), "dollars");

  auto fifteen = generator::generate_sample_data("sales", 15);
  EXPECT_EQ(fifteen.at("labels").as_array().size(), 12u);
  expect_values_in(fifteen.at("values"), 1000, 5000, 15);
  EXPECT_EQ(generator::generate_sample_data("sales", 1).at("labels"), json::parse(R"(["Jan"])"));

  auto scores = generator::generate_sample_data("scores", 3);
  EXPECT_EQ(scores.at("labels"), json::parse(R"(["Student 1", "Student 2", "Student 3"])"));
  expect_values_in(scores.at("values"), 60, 100, 3);
  EXPECT_EQ(scores.at("units"), "points");

  auto growth = generator::generate_sample_data("growth", 4);
  EXPECT_EQ(growth.at("labels"), json::parse(R"(["Q1", "Q2", "Q3", "Q4"])"));
  EXPECT_EQ(growth.at("units"), "units");
  const auto& values = growth.at("values").as_array();
  ASSERT_EQ(values.size(), 4u);
  EXPECT_GE(values[0].as_int64(), 1050);
  EXPECT_LE(values[0].as_int64(), 1250);
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i].as_int64(), values[i - 1].as_int64());

  auto none = generator::generate_sample_data("sales", 0);
  EXPECT_TRUE(none.at("labels").as_array().empty());
  EXPECT_TRUE(generator::generate_sample_data("scores", -3).at("values").as_array().empty());
}

TEST(DataGenerator, TheSchemaRefusesUnknownKindsAndSizesBelowOne) {
  auto tool = std::make_shared<generator::DataGeneratorTool>();
  for (const char* bad : {R"({"data_type": "weather"})", R"({"size": 0})", R"({"size": "many"})"}) {
    EXPECT_THROW(aio::run_blocking([&] { return tool->ainvoke(json::parse(bad).as_object()); }), common::ValidationError)
        << bad;
  }
}

TEST(DataGenerator, GrowthBeyond64BitsKeepsExactWholeNumbersAndInfinityIsAnOverflowError) {
  // From the 754th value on, every value lies beyond the signed 64-bit range.
  auto long_series = generator::generate_sample_data("growth", 3149);
  const auto& values = long_series.at("values").as_array();
  ASSERT_EQ(values.size(), 3149u);
  EXPECT_TRUE(values.back().is_double());
  EXPECT_TRUE(std::isfinite(values.back().as_double()));
  EXPECT_EQ(values.back().as_double(), std::trunc(values.back().as_double()));
  EXPECT_GT(values[800].as_double(), 9.3e18);
  for (std::size_t i = 1; i < values.size(); ++i) {
    ASSERT_GT(values[i].to_number<double>(), values[i - 1].to_number<double>()) << i;
  }
  try {
    generator::generate_sample_data("growth", 14407);
    FAIL() << "no overflow";
  } catch (const generator::OverflowError& e) {
    EXPECT_STREQ(e.what(), "cannot convert float infinity to integer");
  }
  EXPECT_THROW(generator::generate_sample_data("sales", generator::MAX_DATA_POINTS + 1), common::ValueError);
}

// The extraction rules, case by case.
TEST(DataVisualizer, ExtractsChartDataFromEachShapeOfInput) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"values": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]})",
       R"({"labels": ["Point 1","Point 2","Point 3","Point 4","Point 5","Point 6","Point 7","Point 8","Point 9",
                      "Point 10","Point 11","Point 12","Point 13","Point 14","Point 15"],
           "values": [1,2,3,4,5,6,7,8,9,10]})"},
      {R"({"values": [3, 1, 2], "labels": ["a", "b"]})", R"({"labels": ["a", "b"], "values": [3, 1, 2]})"},
      {R"({"a": 1, "b": "x", "c": 2.5, "d": true})", R"({"labels": ["a", "c", "d"], "values": [1.0, 2.5, 1.0]})"},
      {R"({"a": "x"})", "{}"},
      {"{}", "{}"},
      {"[3, 1, 2]", R"({"labels": ["Point 1", "Point 2", "Point 3"], "values": [3, 1, 2]})"},
      {R"([1, "x"])", "{}"},
      {"[]", R"({"labels": [], "values": []})"},
      {R"({"values": []})", R"({"labels": [], "values": []})"},
      {R"("hello world")", R"({"labels": ["l","o","h","e","w","r","d"], "values": [3,2,1,1,1,1,1]})"},
      {R"("$tool_output.abc")",
       R"({"labels": ["t","o","u","l","p","a","b","c"], "values": [3,3,2,1,1,1,1,1]})"},
      {R"("!!! ... ???")", "{}"},
      {"42", "{}"},
      {"null", "{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::value(visualizer::extract_chart_data(json::parse(c.input))), json::parse(c.expected)) << c.input;
  }
  EXPECT_TRUE(visualizer::extract_chart_data(json::value(std::string(100, '.') + "abc")).empty());
  // Non-ASCII letters and digits count as alphanumeric, "_" does not.
  EXPECT_EQ(json::value(visualizer::extract_chart_data(json::value("é_é٣"))),
            json::parse(R"({"labels": ["é", "٣"], "values": [2, 1]})"));
}

TEST(DataVisualizer, ChartsAsAPngArtifactWithItsResultAndMetadata) {
  auto tool = std::make_shared<visualizer::DataVisualizerTool>();
  auto output = aio::run_blocking([&] {
    return tool->ainvoke(json::object{{"data_source", json::parse(R"({"labels": ["Jan", "Feb"], "values": [1, 2]})")},
                                      {"title", "Monthly Sales"}});
  });
  const auto& update = output.command().update;
  EXPECT_EQ(keys_of(update), (std::vector<std::string>{"result", "artifacts", "metadata"}));
  EXPECT_EQ(update.at("result"), "✅ Created bar chart 'Monthly Sales' with 2 data points");
  EXPECT_EQ(update.at("metadata"), json::parse(R"({"visualization": {"success": true, "chart_type": "bar",
                                                  "title": "Monthly Sales", "data_points": 2}})"));
  const auto& artifact = update.at("artifacts").as_array().at(0).as_object();
  EXPECT_EQ(artifact.at("name"), "monthly_sales_bar.png");
  EXPECT_EQ(artifact.at("description"), "Bar chart: Monthly Sales");
  EXPECT_EQ(artifact.at("mime_type"), "image/png");
  EXPECT_EQ(artifact.at("artifact_type"), "file");
  auto png = tarn_agents::base64_decode_strict(artifact.at("data").as_string());
  ASSERT_TRUE(png);
  auto image = imaging::decode_png(*png);
  EXPECT_EQ(image.width(), 400);
  EXPECT_EQ(image.height(), 300);

  auto line = visualizer::visualize(json::parse("[1.5, 2]"), "line", "Ünïcode Title X");
  const auto& line_artifact = line.update.at("artifacts").as_array().at(0).as_object();
  EXPECT_EQ(line_artifact.at("name"), "ünïcode_title_x_line.png");
  EXPECT_EQ(line_artifact.at("description"), "Line chart: Ünïcode Title X");
}

TEST(DataVisualizer, NoDataAndFailuresBecomeUpdatesWithoutAnArtifact) {
  EXPECT_EQ(json::value(visualizer::visualize(json::value(7), "line").update),
            json::parse(R"({"result": "❌ Cannot create line chart: No valid data found",
                            "metadata": {"error": "No valid data found"}})"));
  auto failed = visualizer::visualize(json::parse(R"({"values": ["a", "b"]})"));
  const std::string result(failed.update.at("result").as_string());
  EXPECT_EQ(result.rfind("❌ Error creating visualization: ", 0), 0u) << result;
  EXPECT_EQ("❌ Error creating visualization: " + std::string(failed.update.at("metadata").at("error").as_string()), result);
  EXPECT_FALSE(failed.update.contains("artifacts"));
  EXPECT_TRUE(visualizer::visualize(json::parse(R"({"values": 5})")).update.contains("metadata"));

  auto tool = std::make_shared<visualizer::DataVisualizerTool>();
  EXPECT_THROW(aio::run_blocking([&] {
                 return tool->ainvoke(json::object{{"data_source", json::array{1}}, {"chart_type", "pie"}});
               }),
               common::ValidationError);
  EXPECT_THROW(aio::run_blocking([&] { return tool->ainvoke(json::object{{"title", "t"}}); }), common::ValidationError);
}

TEST(DataVisualizer, WithoutTheImagingFacilitiesTheArtifactHoldsTheTextChart) {
  imaging::set_imaging_available(false);
  auto update = visualizer::visualize(json::parse("[5, 10]"), "bar", "Two").update;
  imaging::set_imaging_available(true);
  const auto& artifact = update.at("artifacts").as_array().at(0).as_object();
  EXPECT_EQ(artifact.at("name"), "two_bar.png");
  EXPECT_EQ(artifact.at("mime_type"), "image/png");
  EXPECT_EQ(tarn_agents::base64_decode_strict(artifact.at("data").as_string()),
            tarn_agents::examples::chart_rendering::create_text_chart(
                {{"labels", {"Point 1", "Point 2"}}, {"values", {5, 10}}}, "bar", "Two"));
}

}  // namespace
