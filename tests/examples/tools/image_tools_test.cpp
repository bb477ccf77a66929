#include "examples/tools/graph_artifact_command_tool.hpp"
#include "examples/tools/image_artifact_tool.hpp"

#include "examples/imaging/availability.hpp"
#include "examples/imaging/canvas.hpp"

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
namespace image_tool = tarn_agents::examples::image_artifact_tool;
namespace graph_tool = tarn_agents::examples::graph_artifact_command_tool;

namespace {

namespace json = boost::json;
using imaging::Rgb;

constexpr Rgb IMAGE_WHITE{255, 255, 255};
constexpr Rgb IMAGE_BLACK{0, 0, 0};
constexpr Rgb BLUE{0, 0, 255};
constexpr Rgb IMAGE_BAR{0x4C, 0x78, 0xA8};
constexpr Rgb IMAGE_LINE{0xF5, 0x85, 0x18};

imaging::DecodedImage png_of(const json::value& artifact) {
  auto bytes = tarn_agents::base64_decode_strict(artifact.at("data").as_string());
  EXPECT_TRUE(bytes);
  return imaging::decode_png(bytes.value_or(""));
}

struct Extent {
  int min_x = 1 << 20, min_y = 1 << 20, max_x = -1, max_y = -1;
};

Extent extent_of(const imaging::DecodedImage& image, Rgb colour) {
  Extent e;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != colour) continue;
      e.min_x = std::min(e.min_x, x), e.max_x = std::max(e.max_x, x);
      e.min_y = std::min(e.min_y, y), e.max_y = std::max(e.max_y, y);
    }
  }
  return e;
}

TEST(ImageArtifactTool, TheDefaultsGiveACentredSampleImageArtifact) {
  auto tool = std::make_shared<image_tool::ImageArtifactTool>();
  auto response = aio::run_blocking([&] { return tool->ainvoke({}); }).json().as_object();
  EXPECT_EQ(response.at("result"), "I have generated a 400x300 blue image with the text 'Sample Image'.");
  const auto& artifacts = response.at("artifacts").as_array();
  ASSERT_EQ(artifacts.size(), 1u);
  EXPECT_EQ(artifacts[0].at("name"), "generated_image.png");
  EXPECT_EQ(artifacts[0].at("description"), "Generated 400x300 blue image with text: Sample Image");
  EXPECT_EQ(artifacts[0].at("mime_type"), "image/png");
  EXPECT_EQ(artifacts[0].at("metadata"), nullptr);

  auto image = png_of(artifacts[0]);
  ASSERT_EQ(image.width(), 400);
  ASSERT_EQ(image.height(), 300);
  EXPECT_EQ(image.pixel(0, 0), BLUE);
  EXPECT_EQ(image.pixel(399, 299), BLUE);
  // The white text lies where its box, placed by its width and height, puts it.
  imaging::Canvas measure(10, 10, "white");
  const auto box = measure.text_bbox("Sample Image");
  const auto at = image_tool::centred_text_position(400, 300, std::lround(box.right - box.left),
                                                    std::lround(box.bottom - box.top));
  const auto ink = extent_of(image, IMAGE_WHITE);
  EXPECT_NEAR(ink.min_x, at.x + box.left, 1);
  EXPECT_NEAR(ink.max_x + 1, at.x + box.right, 1);
  EXPECT_NEAR(ink.min_y, at.y + box.top, 1);
  EXPECT_NEAR(ink.max_y + 1, at.y + box.bottom, 1);
  EXPECT_NEAR((ink.min_x + ink.max_x) / 2.0, 200, 2);
  EXPECT_NEAR((ink.min_y + ink.max_y) / 2.0, 150, 2);
}

TEST(ImageArtifactTool, WithoutAFontTheTextMeasuresSixByElevenPerCharacter) {
  const auto at = image_tool::centred_text_position(400, 300, 72, 11);
  EXPECT_EQ(at.x, 164);
  EXPECT_EQ(at.y, 144);
  EXPECT_EQ(image_tool::centred_text_position(100, 100, 301, 11).x, -101);  // floor, not toward zero
  imaging::set_default_font_available(false);
  auto response = image_tool::generate_image({});
  imaging::set_default_font_available(true);
  const auto ink = extent_of(png_of(response.at("artifacts").at(0)), IMAGE_WHITE);
  EXPECT_GE(ink.min_x, 164);
  EXPECT_GE(ink.min_y, 144);
}

TEST(ImageArtifactTool, TextsKeepTheArgumentsAsGiven) {
  image_tool::ImageRequest request;
  request.width = 100;
  request.height = 1000;
  request.color = "#FF0000";
  request.text = "a text far wider than the one hundred pixels of this image";
  request.image_name = "chart.png";
  auto response = image_tool::generate_image(request);
  EXPECT_EQ(response.at("result"), json::value("I have generated a 100x1000 #FF0000 image with the text '" + request.text + "'."));
  EXPECT_EQ(response.at("artifacts").at(0).at("name"), "chart.png.png");
  auto image = png_of(response.at("artifacts").at(0));
  EXPECT_EQ(image.width(), 100);
  EXPECT_EQ(image.height(), 1000);
  EXPECT_EQ(image.pixel(50, 0), (Rgb{255, 0, 0}));
  EXPECT_THROW(image_tool::generate_image({.color = "blurple"}), common::ValueError);
}

TEST(ImageArtifactTool, TheSchemaBoundsTheSizeAndNoImagingGivesTheErrorText) {
  auto tool = std::make_shared<image_tool::ImageArtifactTool>();
  for (int bad : {99, 1001}) {
    EXPECT_THROW(aio::run_blocking([&] { return tool->ainvoke({{"width", bad}}); }), common::ValidationError);
    EXPECT_THROW(aio::run_blocking([&] { return tool->ainvoke({{"height", bad}}); }), common::ValidationError);
  }
  EXPECT_NO_THROW(aio::run_blocking([&] { return tool->ainvoke({{"width", 100}, {"height", 1000}}); }));
  imaging::set_imaging_available(false);
  auto output = aio::run_blocking([&] { return tool->ainvoke({}); });
  imaging::set_imaging_available(true);
  EXPECT_EQ(output.json(), "Error: PIL (Pillow) library is not installed. Cannot generate images.");
}

// A box (x0, y0, x1, y1) of the tiny chart: its corners are bar pixels and
// the pixels just outside its left and top edges are not.
void expect_bar(const imaging::DecodedImage& image, int x0, int y0, int x1, int y1) {
  SCOPED_TRACE(testing::Message() << "bar " << x0 << "," << y0 << "," << x1 << "," << y1);
  EXPECT_EQ(image.pixel(x0, y0), IMAGE_BAR);
  EXPECT_EQ(image.pixel(x1, y0), IMAGE_BAR);
  EXPECT_EQ(image.pixel(x0, y1), IMAGE_BAR);
  EXPECT_EQ(image.pixel(x1, y1), IMAGE_BAR);
  EXPECT_NE(image.pixel(x0 - 1, (y0 + y1) / 2), IMAGE_BAR);
  EXPECT_NE(image.pixel(x1 + 1, (y0 + y1) / 2), IMAGE_BAR);
  if (y0 > 0) {
    EXPECT_EQ(image.pixel((x0 + x1) / 2, y0 - 1), IMAGE_WHITE);
  }
}

TEST(GraphArtifactCommandTool, TheDefaultCallDrawsTheWorkedBarChart) {
  auto tool = std::make_shared<graph_tool::GraphArtifactCommandTool>();
  auto update = aio::run_blocking([&] { return tool->ainvoke({}); }).command().update;
  EXPECT_EQ(update.at("result"), "Generated tiny bar chart 'Chart' with 3 points as chart.png");
  EXPECT_EQ(update.at("metadata"), json::parse(R"({"last_chart": {"name": "chart.png", "chart_type": "bar",
                                                  "title": "Chart", "num_points": 3, "size": "64x64"}})"));
  const auto& artifact = update.at("artifacts").at(0);
  EXPECT_EQ(artifact.at("name"), "chart.png");
  EXPECT_EQ(artifact.at("description"), "Tiny bar chart: Chart");
  EXPECT_EQ(artifact.at("mime_type"), "image/png");
  auto image = png_of(artifact);
  ASSERT_EQ(image.width(), 64);
  ASSERT_EQ(image.height(), 64);
  EXPECT_EQ(image.pixel(5, 56), IMAGE_BLACK);  // axes
  EXPECT_EQ(image.pixel(61, 56), IMAGE_BLACK);
  EXPECT_EQ(image.pixel(62, 56), IMAGE_WHITE);
  EXPECT_EQ(image.pixel(5, 5), IMAGE_BLACK);
  EXPECT_EQ(image.pixel(5, 4), IMAGE_WHITE);
  expect_bar(image, 9, 31, 19, 56);
  expect_bar(image, 28, 5, 38, 56);
  expect_bar(image, 46, 18, 56, 56);
}

TEST(GraphArtifactCommandTool, LinesDotsSmallSizesAndScalingAgainstOne) {
  auto line = png_of(graph_tool::generate_chart({.chart_type = "line"}).update.at("artifacts").at(0));
  for (auto [x, y] : {std::pair{14, 31}, {33, 5}, {51, 18}}) {
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) EXPECT_EQ(line.pixel(x + dx, y + dy), IMAGE_LINE) << x + dx << "," << y + dy;
    }
  }
  EXPECT_TRUE(line.pixel(42, 11) == IMAGE_LINE ||
              line.pixel(42, 12) == IMAGE_LINE);  // on the line from (33, 5) to (51, 18)
  EXPECT_EQ(line.pixel(14, 40), IMAGE_WHITE);

  auto small = png_of(graph_tool::generate_chart({.width = 8, .height = 16}).update.at("artifacts").at(0));
  ASSERT_EQ(small.width(), 16);
  EXPECT_EQ(small.pixel(6, 10), IMAGE_BLACK);  // the x axis between the bars, which cover it
  EXPECT_EQ(small.pixel(14, 10), IMAGE_BLACK);
  EXPECT_EQ(small.pixel(15, 10), IMAGE_WHITE);
  EXPECT_EQ(small.pixel(3, 3), IMAGE_BLACK);
  expect_bar(small, 3, 7, 5, 10);
  expect_bar(small, 7, 3, 9, 10);
  expect_bar(small, 11, 5, 13, 10);

  auto half = png_of(graph_tool::generate_chart({.labels = std::vector<std::string>{"x"}, .values = std::vector<double>{0.5}})
                         .update.at("artifacts")
                         .at(0));
  expect_bar(half, 17, 31, 49, 56);
  auto dot = png_of(graph_tool::generate_chart({.chart_type = "line", .labels = std::vector<std::string>{"x"},
                                                .values = std::vector<double>{0.5}})
                        .update.at("artifacts")
                        .at(0));
  EXPECT_EQ(dot.pixel(33, 31), IMAGE_LINE);
  EXPECT_EQ(dot.pixel(32, 30), IMAGE_LINE);
  EXPECT_EQ(dot.pixel(20, 31), IMAGE_WHITE);

  // Far below the axis: drawn down to the image's edge, no overflow.
  auto negative = png_of(graph_tool::generate_chart({.labels = std::vector<std::string>{"x", "y"},
                                                     .values = std::vector<double>{-1e300, 2}})
                             .update.at("artifacts")
                             .at(0));
  EXPECT_EQ(negative.pixel(19, 63), IMAGE_BAR);
}

TEST(GraphArtifactCommandTool, SizesDefaultsAndUnequalLists) {
  auto tool = std::make_shared<graph_tool::GraphArtifactCommandTool>();
  auto wide = aio::run_blocking([&] { return tool->ainvoke({{"width", 128}, {"height", 40}}); }).command().update;
  EXPECT_EQ(wide.at("metadata").at("last_chart").at("size"), "64x40");
  EXPECT_EQ(png_of(wide.at("artifacts").at(0)).width(), 64);
  EXPECT_THROW(aio::run_blocking([&] { return tool->ainvoke({{"width", 129}}); }), common::ValidationError);
  EXPECT_THROW(aio::run_blocking([&] { return tool->ainvoke({{"chart_type", "pie"}}); }), common::ValidationError);

  auto empty = aio::run_blocking([&] { return tool->ainvoke({{"labels", json::array{}}, {"values", json::array{}}}); });
  EXPECT_EQ(empty.command().update.at("metadata").at("last_chart").at("num_points"), 3);
  auto unequal = aio::run_blocking([&] { return tool->ainvoke({{"labels", json::array{}}, {"values", {1.0, 2.0}}}); });
  EXPECT_EQ(json::value(unequal.command().update),
            json::parse(R"({"result": "Invalid input: labels and values must be non-empty and equal length."})"));
  auto renamed = graph_tool::generate_chart({.image_name = "report.png"});
  EXPECT_EQ(renamed.update.at("artifacts").at(0).at("name"), "report.png.png");

  imaging::set_imaging_available(false);
  EXPECT_THROW(graph_tool::generate_chart({}), imaging::ImagingUnavailable);
  imaging::set_imaging_available(true);
}

}  // namespace
