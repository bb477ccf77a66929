#pragma once
// An RGB canvas to draw small charts and images on, encoded as PNG. Shapes
// are drawn without antialiasing on whole pixels, so the geometry a caller
// gives is the geometry in the file:
//   - boxes are inclusive: (x0, y0, x1, y1) covers columns x0..x1 and rows
//     y0..y1; an outline is the box's one-pixel border;
//   - a line of width 1 covers the pixels from its first point to its last;
//   - text is placed by its top-left corner.
// Fractional coordinates are rounded to the nearest pixel.
//
//   Canvas canvas(400, 300, "white");
//   canvas.rectangle({42, 40, 106, 260}, "#4C78A8", "black");
//   std::string png = canvas.png();

#include "examples/imaging/colour.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::examples::imaging {

struct Point {
  double x = 0, y = 0;
};

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A text's extent relative to the position it is drawn at.
struct TextBox {
  double left = 0, top = 0, right = 0, bottom = 0;
};

class Canvas {
 public:
  // common::ValueError for a size below 1 or an unknown colour;
  // ImagingUnavailable while the imaging facilities are switched off.
  Canvas(int width, int height, std::string_view background);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }

  // In the default font (about 11 pixels high).
  void text(Point position, std::string_view text, std::string_view fill);
  TextBox text_bbox(std::string_view text) const;

  // A box given upside down or right to left is drawn as its normalised box.
  void rectangle(Box box, std::optional<std::string_view> fill, std::optional<std::string_view> outline = {});
  // One polyline through `points` (nothing for fewer than two).
  void line(const std::vector<Point>& points, std::string_view fill, int width = 1);
  // The ellipse inscribed in the inclusive box.
  void ellipse(Box box, std::optional<std::string_view> fill, std::optional<std::string_view> outline = {});

  // The PNG file (8-bit RGB, no transparency).
  std::string png() const;

 private:
  struct Cairo;
  int width_;
  int height_;
  std::unique_ptr<Cairo> cairo_;
};

// A decoded PNG file, for reading pixels back.
class DecodedImage {
 public:
  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }
  Rgb pixel(int x, int y) const;  // common::ValueError outside the image

 private:
  friend DecodedImage decode_png(std::string_view bytes);
  int width_ = 0;
  int height_ = 0;
  std::vector<Rgb> pixels_;
};

// common::ValueError when `bytes` is not a PNG file.
DecodedImage decode_png(std::string_view bytes);

}  // namespace tarn_agents::examples::imaging
