#include "examples/imaging/canvas.hpp"

#include "examples/imaging/availability.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace common = tarn_agents::common;

namespace tarn_agents::examples::imaging {

namespace {

constexpr const char* FONT_FACE = "DejaVu Sans";
constexpr double FONT_SIZE = 11.0;

int to_pixel(double coordinate) { return static_cast<int>(std::floor(coordinate + 0.5)); }

struct PixelBox {
  int x0, y0, x1, y1;
};

PixelBox normalised(Box box) {
  int x0 = to_pixel(box.x0), x1 = to_pixel(box.x1), y0 = to_pixel(box.y0), y1 = to_pixel(box.y1);
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  return {x0, y0, x1, y1};
}

void set_colour(cairo_t* cr, std::string_view colour) {
  auto rgb = parse_colour(colour);
  cairo_set_source_rgb(cr, rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0);
}

void fill_pixels(cairo_t* cr, const PixelBox& box) {
  cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0 + 1, box.y1 - box.y0 + 1);
  cairo_fill(cr);
}

void fill_ellipse(cairo_t* cr, double cx, double cy, double rx, double ry) {
  if (rx <= 0 || ry <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_fill(cr);
}

void check(cairo_t* cr) {
  if (auto status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS) {
    throw common::RuntimeError(std::string("drawing failed: ") + cairo_status_to_string(status));
  }
}

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

struct ReadCursor {
  std::string_view bytes;
  std::size_t offset = 0;
};

cairo_status_t read_from_view(void* closure, unsigned char* data, unsigned int length) {
  auto* cursor = static_cast<ReadCursor*>(closure);
  if (cursor->bytes.size() - cursor->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, cursor->bytes.data() + cursor->offset, length);
  cursor->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

// The font caches cairo and fontconfig fill on first use live until the
// process ends; they are released then, so that leak checks see only leaks.
void release_font_caches_at_exit() {
  static const bool registered = [] {
    std::atexit([] {
      cairo_debug_reset_static_data();
      FcFini();
    });
    return true;
  }();
  (void)registered;
}

}  // namespace

struct Canvas::Cairo {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  ~Cairo() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

Canvas::Canvas(int width, int height, std::string_view background)
    : width_(width), height_(height), cairo_(std::make_unique<Cairo>()) {
  load_imaging();
  release_font_caches_at_exit();
  if (width < 1 || height < 1) {
    throw common::ValueError("image size must be positive, got " + std::to_string(width) + "x" + std::to_string(height));
  }
  auto fill = parse_colour(background);
  cairo_->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_->cr = cairo_create(cairo_->surface);
  check(cairo_->cr);
  cairo_set_antialias(cairo_->cr, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
  cairo_set_font_options(cairo_->cr, options);
  cairo_font_options_destroy(options);
  cairo_select_font_face(cairo_->cr, FONT_FACE, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cairo_->cr, FONT_SIZE);
  cairo_set_source_rgb(cairo_->cr, fill.r / 255.0, fill.g / 255.0, fill.b / 255.0);
  cairo_paint(cairo_->cr);
  check(cairo_->cr);
}

Canvas::~Canvas() = default;

void Canvas::text(Point position, std::string_view text, std::string_view fill) {
  cairo_t* cr = cairo_->cr;
  set_colour(cr, fill);
  // Invalid UTF-8 would put the context in an error state.
  const std::string clean = common::utf8_sanitize(text);
  cairo_font_extents_t font{};
  cairo_font_extents(cr, &font);
  cairo_move_to(cr, to_pixel(position.x), to_pixel(position.y) + std::round(font.ascent));
  cairo_show_text(cr, clean.c_str());
  cairo_new_path(cr);
  check(cr);
}

TextBox Canvas::text_bbox(std::string_view text) const {
  cairo_t* cr = cairo_->cr;
  const std::string clean = common::utf8_sanitize(text);
  cairo_font_extents_t font{};
  cairo_font_extents(cr, &font);
  cairo_text_extents_t extents{};
  cairo_text_extents(cr, clean.c_str(), &extents);
  const double top = std::round(font.ascent) + extents.y_bearing;
  return TextBox{extents.x_bearing, top, extents.x_bearing + extents.width, top + extents.height};
}

void Canvas::rectangle(Box box, std::optional<std::string_view> fill, std::optional<std::string_view> outline) {
  cairo_t* cr = cairo_->cr;
  const PixelBox outer = normalised(box);
  if (outline) {
    set_colour(cr, *outline);
    fill_pixels(cr, outer);
    const PixelBox inner{outer.x0 + 1, outer.y0 + 1, outer.x1 - 1, outer.y1 - 1};
    if (fill && inner.x0 <= inner.x1 && inner.y0 <= inner.y1) {
      set_colour(cr, *fill);
      fill_pixels(cr, inner);
    }
  } else if (fill) {
    set_colour(cr, *fill);
    fill_pixels(cr, outer);
  }
  check(cr);
}

void Canvas::line(const std::vector<Point>& points, std::string_view fill, int width) {
  if (points.size() < 2) return;
  cairo_t* cr = cairo_->cr;
  set_colour(cr, fill);
  // An odd width is centred on the pixels' middle, an even one on their edge,
  // so a line covers exactly `width` pixels across.
  const double offset = width % 2 == 1 ? 0.5 : 0.0;
  cairo_new_path(cr);
  cairo_move_to(cr, to_pixel(points.front().x) + offset, to_pixel(points.front().y) + offset);
  for (std::size_t i = 1; i < points.size(); ++i) {
    cairo_line_to(cr, to_pixel(points[i].x) + offset, to_pixel(points[i].y) + offset);
  }
  cairo_set_line_width(cr, std::max(1, width));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  check(cr);
}

void Canvas::ellipse(Box box, std::optional<std::string_view> fill, std::optional<std::string_view> outline) {
  cairo_t* cr = cairo_->cr;
  const PixelBox b = normalised(box);
  const double cx = (b.x0 + b.x1 + 1) / 2.0, cy = (b.y0 + b.y1 + 1) / 2.0;
  const double rx = (b.x1 - b.x0 + 1) / 2.0, ry = (b.y1 - b.y0 + 1) / 2.0;
  if (outline) {
    set_colour(cr, *outline);
    fill_ellipse(cr, cx, cy, rx, ry);
    if (fill) {
      set_colour(cr, *fill);
      fill_ellipse(cr, cx, cy, rx - 1, ry - 1);
    }
  } else if (fill) {
    set_colour(cr, *fill);
    fill_ellipse(cr, cx, cy, rx, ry);
  }
  check(cr);
}

std::string Canvas::png() const {
  std::string out;
  cairo_surface_flush(cairo_->surface);
  auto status = cairo_surface_write_to_png_stream(cairo_->surface, append_to_string, &out);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw common::RuntimeError(std::string("PNG encoding failed: ") + cairo_status_to_string(status));
  }
  return out;
}

Rgb DecodedImage::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    throw common::ValueError("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the image");
  }
  return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

DecodedImage decode_png(std::string_view bytes) {
  ReadCursor cursor{bytes};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read_from_view, &cursor);
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> owner(surface, cairo_surface_destroy);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    throw common::ValueError(std::string("not a PNG file: ") + cairo_status_to_string(cairo_surface_status(surface)));
  }
  cairo_surface_flush(surface);
  DecodedImage image;
  image.width_ = cairo_image_surface_get_width(surface);
  image.height_ = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  image.pixels_.reserve(static_cast<std::size_t>(image.width_) * image.height_);
  for (int y = 0; y < image.height_; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < image.width_; ++x) {
      const std::uint32_t p = row[x];
      image.pixels_.push_back(Rgb{static_cast<std::uint8_t>((p >> 16) & 0xFF), static_cast<std::uint8_t>((p >> 8) & 0xFF),
                                  static_cast<std::uint8_t>(p & 0xFF)});
    }
  }
  return image;
}

}  // namespace tarn_agents::examples::imaging
