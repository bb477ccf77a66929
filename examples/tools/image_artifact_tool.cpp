#include "examples/tools/image_artifact_tool.hpp"

#include "examples/imaging/availability.hpp"
#include "examples/imaging/canvas.hpp"

#include "tarn_agents/artifacts/mime_type.hpp"
#include "tarn_agents/utils/artifact_helpers.hpp"

#include "tarn_agents/platform/common/utf8.hpp"

#include <boost/json/parse.hpp>

#include <cmath>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;

namespace tarn_agents::examples::image_artifact_tool {

namespace json = boost::json;

namespace {

// Text measured without a font: 6 pixels a character, 11 high.
constexpr std::int64_t FALLBACK_CHARACTER_WIDTH = 6;
constexpr std::int64_t FALLBACK_TEXT_HEIGHT = 11;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string text_of(const json::object& args, const char* key, const char* fallback) {
  const auto* value = args.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string(fallback);
}

std::int64_t int_of(const json::object& args, const char* key, std::int64_t fallback) {
  const auto* value = args.if_contains(key);
  return value && value->is_int64() ? value->get_int64() : fallback;
}

}  // namespace

const json::object& ImageArtifactInput() {
  static const json::object schema = json::parse(R"json({
      "description": "Input schema for image artifact tool.",
      "properties": {
        "width": {"default": 400, "description": "Width of the image in pixels", "maximum": 1000, "minimum": 100,
                  "title": "Width", "type": "integer"},
        "height": {"default": 300, "description": "Height of the image in pixels", "maximum": 1000, "minimum": 100,
                   "title": "Height", "type": "integer"},
        "color": {"default": "blue", "description": "Primary color for the image", "title": "Color", "type": "string"},
        "text": {"default": "Sample Image", "description": "Text to display on the image", "title": "Text",
                 "type": "string"},
        "image_name": {"default": "generated_image", "description": "Name for the generated image",
                       "title": "Image Name", "type": "string"}},
      "title": "ImageArtifactInput", "type": "object"})json")
                                         .as_object();
  return schema;
}

TextPosition centred_text_position(std::int64_t width, std::int64_t height, std::int64_t text_width,
                                   std::int64_t text_height) {
  return {floor_div(width - text_width, 2), floor_div(height - text_height, 2)};
}

json::value generate_image(const ImageRequest& request) {
  if (!imaging::imaging_available()) {
    return json::value(create_error_response("PIL (Pillow) library is not installed. Cannot generate images."));
  }
  imaging::Canvas canvas(static_cast<int>(request.width), static_cast<int>(request.height), request.color);
  std::int64_t text_width = 0, text_height = 0;
  if (imaging::default_font_available()) {
    const auto box = canvas.text_bbox(request.text);
    text_width = static_cast<std::int64_t>(std::round(box.right - box.left));
    text_height = static_cast<std::int64_t>(std::round(box.bottom - box.top));
  } else {
    text_width = FALLBACK_CHARACTER_WIDTH * static_cast<std::int64_t>(common::utf8_length(request.text));
    text_height = FALLBACK_TEXT_HEIGHT;
  }
  const auto position = centred_text_position(request.width, request.height, text_width, text_height);
  canvas.text({static_cast<double>(position.x), static_cast<double>(position.y)}, request.text, "white");
  const std::string size = std::to_string(request.width) + "x" + std::to_string(request.height);
  return create_artifact_response(
      "I have generated a " + size + " " + request.color + " image with the text '" + request.text + "'.",
      ArtifactBytes{canvas.png()}, request.image_name + ".png",
      "Generated " + size + " " + request.color + " image with text: " + request.text,
      std::string(to_string(MimeType::IMAGE_PNG)));
}

ImageArtifactTool::ImageArtifactTool()
    : chat::BaseTool("image_generator", "Generate simple images with text and colors", ImageArtifactInput()) {}

aio::awaitable<chat::ToolOutput> ImageArtifactTool::arun(json::object args, const chat::RunConfig&) {
  ImageRequest request;
  request.width = int_of(args, "width", request.width);
  request.height = int_of(args, "height", request.height);
  request.color = text_of(args, "color", "blue");
  request.text = text_of(args, "text", "Sample Image");
  request.image_name = text_of(args, "image_name", "generated_image");
  chat::ToolOutput output = generate_image(request);
  co_return output;
}

}  // namespace tarn_agents::examples::image_artifact_tool
