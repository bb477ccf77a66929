#include "examples/tools/chart_rendering.hpp"

#include "examples/imaging/availability.hpp"
#include "examples/imaging/canvas.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>

namespace common = tarn_agents::common;
namespace imaging = tarn_agents::examples::imaging;
namespace charts = tarn_agents::examples::chart_rendering;

namespace {

namespace json = boost::json;
using imaging::Rgb;

constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb BAR{0x4C, 0x78, 0xA8};
constexpr Rgb LINE{0xF5, 0x85, 0x18};
constexpr Rgb RED{255, 0, 0};

imaging::DecodedImage draw(const json::object& chart_data, const char* type, const char* title = "Chart") {
  auto image = imaging::decode_png(charts::create_chart_image(chart_data, type, title));
  EXPECT_EQ(image.width(), 400);
  EXPECT_EQ(image.height(), 300);
  return image;
}

// Whether any pixel of the box (inclusive) has the colour.
bool any_in(const imaging::DecodedImage& image, int x0, int y0, int x1, int y1, Rgb colour) {
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      if (image.pixel(x, y) == colour) return true;
    }
  }
  return false;
}

TEST(ChartImage, BarsFollowTheWorkedGeometry) {
  auto image = draw({{"labels", {"A", "B", "C", "D", "E"}}, {"values", {10, 20, 30, 40, 50}}}, "bar", "Sales");
  const int tops[] = {260, 205, 150, 95, 40};
  for (int i = 0; i < 5; ++i) {
    const int left = 42 + 68 * i, right = 106 + 68 * i, top = tops[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(image.pixel(left, 260), BLACK);
    EXPECT_EQ(image.pixel(right, 260), BLACK);
    EXPECT_EQ(image.pixel(left, top), BLACK);
    EXPECT_EQ(image.pixel(left - 1, 250), WHITE);
    EXPECT_EQ(image.pixel(right + 1, 250), WHITE);
    EXPECT_EQ(image.pixel((left + right) / 2, top - 1), WHITE);
    if (top < 259) {
      EXPECT_EQ(image.pixel(left + 1, top + 1), BAR);
    }
    // The label below the bar, from (left, 265).
    EXPECT_TRUE(any_in(image, left, 265, left + 20, 280, BLACK));
    EXPECT_FALSE(any_in(image, left - 8, 262, left - 1, 263, BLACK));
  }
  EXPECT_TRUE(any_in(image, 10, 10, 60, 25, BLACK));  // the title
}

TEST(ChartImage, OneBarSpansThePlotOnTheBaselineAndOnlyPairedValuesGetBars) {
  auto one = draw({{"labels", {"Only"}}, {"values", {7}}}, "bar");
  EXPECT_EQ(one.pixel(42, 260), BLACK);
  EXPECT_EQ(one.pixel(378, 260), BLACK);
  EXPECT_EQ(one.pixel(379, 260), WHITE);
  EXPECT_EQ(one.pixel(200, 259), WHITE);

  // Three values, one label: one bar a third of the plot wide.
  auto unpaired = draw({{"labels", {"a"}}, {"values", {3, 1, 2}}}, "bar");
  EXPECT_EQ(unpaired.pixel(42, 260), BLACK);
  EXPECT_EQ(unpaired.pixel(151, 260), BLACK);
  EXPECT_EQ(unpaired.pixel(200, 260), WHITE);
}

TEST(ChartImage, LinePointsMarkersAndValueLabelsFollowTheWorkedGeometry) {
  auto image = draw({{"labels", {"x", "y", "z"}}, {"values", {1, 2, 3}}}, "line");
  const int points[3][2] = {{40, 260}, {210, 150}, {380, 40}};
  for (const auto& [x, y] : points) {
    SCOPED_TRACE(x);
    EXPECT_EQ(image.pixel(x, y), LINE);
    EXPECT_EQ(image.pixel(x - 3, y), BLACK);  // the marker's outline
    EXPECT_EQ(image.pixel(x + 3, y), BLACK);
    EXPECT_TRUE(any_in(image, x - 10, y - 15, x + 2, y - 4, BLACK));  // the value label
  }
  // Half way along each segment the line is drawn.
  EXPECT_TRUE(any_in(image, 124, 204, 126, 206, LINE));
  EXPECT_TRUE(any_in(image, 294, 94, 296, 96, LINE));
  EXPECT_FALSE(any_in(image, 100, 100, 120, 120, LINE));

  auto single = draw({{"values", {5}}}, "line");
  EXPECT_EQ(single.pixel(40, 260), LINE);
  EXPECT_FALSE(any_in(single, 50, 250, 399, 270, LINE));  // no line
}

TEST(ChartImage, EqualValuesLieOnTheBaselineAndNoValuesShowTheRedNotice) {
  auto equal = draw({{"labels", {"a", "b"}}, {"values", {4, 4}}}, "line");
  EXPECT_EQ(equal.pixel(40, 260), LINE);
  EXPECT_EQ(equal.pixel(380, 260), LINE);
  EXPECT_TRUE(any_in(equal, 200, 259, 200, 261, LINE));

  auto empty = draw({{"labels", json::array{}}, {"values", json::array{}}}, "bar");
  EXPECT_TRUE(any_in(empty, 40, 90, 200, 105, RED));
  EXPECT_FALSE(any_in(empty, 0, 120, 399, 299, BLACK));
}

TEST(ChartImage, TitlesAreCutAt40CharactersAndBadValuesAreErrors) {
  const std::string long_title(60, 'W');
  auto image = draw({{"values", json::array{}}}, "bar", long_title.c_str());
  auto short_image = draw({{"values", json::array{}}}, "bar", std::string(40, 'W').c_str());
  for (int x = 0; x < 400; ++x) {
    for (int y = 0; y < 30; ++y) ASSERT_EQ(image.pixel(x, y), short_image.pixel(x, y)) << x << "," << y;
  }
  EXPECT_THROW(charts::create_chart_image({{"values", {"a", "b"}}}, "bar", "t"), common::TypeError);
  EXPECT_THROW(charts::create_chart_image({{"values", {1}}, {"labels", 5}}, "bar", "t"), common::TypeError);
}

TEST(TextChart, WritesTheHeaderAndOneBarLinePerPair) {
  const std::string block = "█";
  auto repeat = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += block;
    return s;
  };
  EXPECT_EQ(charts::create_text_chart({{"labels", {"A", "B"}}, {"values", {5, 10}}}, "bar", "Two"),
            "=== Two ===\nChart Type: bar\nData Points: 2\n\n"
            "A          |" + repeat(10) + std::string(10, ' ') + "| 5\n"
            "B          |" + repeat(20) + "| 10");
  EXPECT_EQ(charts::create_text_chart({{"values", json::array{}}}, "line", "Empty"),
            "=== Empty ===\nChart Type: line\nData Points: 0\n\nNo data to display");
  // A negative value gets no bar; floats keep their shortest form; long labels are cut at 10.
  EXPECT_EQ(charts::create_text_chart({{"labels", {"minus", "a very long label"}}, {"values", {-2.5, 1.0}}}, "line", "T"),
            "=== T ===\nChart Type: line\nData Points: 2\n\n"
            "minus      |" + std::string(20, ' ') + "| -2.5\n"
            "a very lon |" + repeat(20) + "| 1.0");
  // No positive maximum: every bar is empty.
  EXPECT_EQ(charts::create_text_chart({{"labels", {"z"}}, {"values", {0}}}, "bar", "Z"),
            "=== Z ===\nChart Type: bar\nData Points: 1\n\nz          |" + std::string(20, ' ') + "| 0");
  EXPECT_THROW(charts::create_text_chart({{"labels", {1}}, {"values", {1}}}, "bar", "t"), common::TypeError);
}

TEST(TextChart, IsWhatTheImageChartGivesWithoutTheImagingFacilities) {
  json::object data{{"labels", {"A", "B"}}, {"values", {5, 10}}};
  imaging::set_imaging_available(false);
  auto bytes = charts::create_chart_image(data, "bar", "Two");
  imaging::set_imaging_available(true);
  EXPECT_EQ(bytes, charts::create_text_chart(data, "bar", "Two"));
}

TEST(NumberText, IntegersAndShortestFloats) {
  EXPECT_EQ(charts::number_text(json::value(5)), "5");
  EXPECT_EQ(charts::number_text(json::value(-3)), "-3");
  EXPECT_EQ(charts::number_text(json::value(5.0)), "5.0");
  EXPECT_EQ(charts::number_text(json::value(0.1)), "0.1");
  EXPECT_EQ(charts::number_text(json::value(1e-05)), "1e-05");
  EXPECT_EQ(charts::number_text(json::value(1.5e16)), "1.5e+16");
}

}  // namespace
