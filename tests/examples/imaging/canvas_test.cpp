#include "examples/imaging/availability.hpp"
#include "examples/imaging/canvas.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

namespace common = tarn_agents::common;
namespace imaging = tarn_agents::examples::imaging;

namespace {

using imaging::Rgb;

constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb BLUE{0x4C, 0x78, 0xA8};

TEST(Canvas, BoxesAreInclusiveWithAOnePixelOutlineAndSurviveThePngRoundTrip) {
  imaging::Canvas canvas(20, 10, "white");
  canvas.rectangle({2, 1, 6, 5}, "#4C78A8", "black");
  canvas.rectangle({10, 8, 12, 2}, "#4C78A8");  // upside down: drawn as (10, 2, 12, 8)
  auto image = imaging::decode_png(canvas.png());
  ASSERT_EQ(image.width(), 20);
  ASSERT_EQ(image.height(), 10);
  EXPECT_EQ(image.pixel(2, 1), BLACK);
  EXPECT_EQ(image.pixel(6, 5), BLACK);
  EXPECT_EQ(image.pixel(3, 2), BLUE);
  EXPECT_EQ(image.pixel(5, 4), BLUE);
  EXPECT_EQ(image.pixel(7, 3), WHITE);
  EXPECT_EQ(image.pixel(2, 6), WHITE);
  EXPECT_EQ(image.pixel(10, 2), BLUE);
  EXPECT_EQ(image.pixel(12, 8), BLUE);
  EXPECT_EQ(image.pixel(13, 8), WHITE);
  EXPECT_EQ(image.pixel(10, 9), WHITE);
}

TEST(Canvas, AOnePixelLineCoversBothEndsAndNothingBeyond) {
  imaging::Canvas canvas(10, 10, "white");
  canvas.line({{2, 7}, {8, 7}}, "black");
  canvas.line({{2, 7}, {2, 1}}, "black");
  auto image = imaging::decode_png(canvas.png());
  for (int x = 2; x <= 8; ++x) EXPECT_EQ(image.pixel(x, 7), BLACK) << x;
  for (int y = 1; y <= 7; ++y) EXPECT_EQ(image.pixel(2, y), BLACK) << y;
  EXPECT_EQ(image.pixel(9, 7), WHITE);
  EXPECT_EQ(image.pixel(1, 7), WHITE);
  EXPECT_EQ(image.pixel(2, 0), WHITE);
  EXPECT_EQ(image.pixel(3, 6), WHITE);
  EXPECT_EQ(image.pixel(3, 8), WHITE);
}

TEST(Canvas, TextIsDrawnBelowAndRightOfItsTopLeftCorner) {
  imaging::Canvas canvas(60, 30, "blue");
  canvas.text({10, 5}, "Hi", "white");
  auto box = canvas.text_bbox("Hi");
  EXPECT_GT(box.right - box.left, 4);
  EXPECT_GT(box.bottom - box.top, 4);
  auto image = imaging::decode_png(canvas.png());
  int min_x = 60, min_y = 30, max_x = -1, max_y = -1;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 60; ++x) {
      if (image.pixel(x, y) != WHITE) continue;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  }
  ASSERT_GE(max_x, 0) << "no text drawn";
  EXPECT_NEAR(min_x, 10 + box.left, 1);
  EXPECT_NEAR(max_x + 1, 10 + box.right, 1);
  EXPECT_NEAR(min_y, 5 + box.top, 1);
  EXPECT_NEAR(max_y + 1, 5 + box.bottom, 1);
}

TEST(Canvas, ColoursAreNamesOrHexAndAnythingElseIsRefused) {
  EXPECT_EQ(imaging::parse_colour("White"), WHITE);
  EXPECT_EQ(imaging::parse_colour("#4C78A8"), BLUE);
  EXPECT_EQ(imaging::parse_colour("#fff"), WHITE);
  for (const char* bad : {"", "blurple", "#12345", "#GGGGGG", "4C78A8"}) {
    EXPECT_THROW(imaging::parse_colour(bad), common::ValueError) << bad;
  }
  try {
    imaging::Canvas canvas(10, 10, "blurple");
    FAIL();
  } catch (const common::ValueError& e) {
    EXPECT_STREQ(e.what(), "unknown color specifier: 'blurple'");
  }
}

TEST(Canvas, RefusesBadSizesDataThatIsNoPngAndWorksOnlyWhileAvailable) {
  EXPECT_THROW(imaging::Canvas(0, 10, "white"), common::ValueError);
  EXPECT_THROW(imaging::decode_png("not a png"), common::ValueError);
  EXPECT_THROW(imaging::decode_png(""), common::ValueError);
  imaging::set_imaging_available(false);
  EXPECT_THROW(imaging::Canvas(10, 10, "white"), imaging::ImagingUnavailable);
  imaging::set_imaging_available(true);
  EXPECT_NO_THROW(imaging::Canvas(10, 10, "white"));
}

}  // namespace
