#pragma once
// ImageArtifactTool ("image_generator"): a solid image with one line of white
// text in its middle, returned as an artifact response: a confirmation
// sentence for the model under "result", the PNG file for the user under
// "artifacts".

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>

namespace tarn_agents::examples::image_artifact_tool {

// The argument schema: `width` and `height` (100 to 1000, defaults 400 and
// 300), `color` ("blue"), `text` ("Sample Image"), `image_name`
// ("generated_image").
const boost::json::object& ImageArtifactInput();

struct ImageRequest {
  std::int64_t width = 400;
  std::int64_t height = 300;
  std::string color = "blue";
  std::string text = "Sample Image";
  std::string image_name = "generated_image";
};

// Where the text's top-left corner goes: the image's middle less half the
// text's width and height, rounded toward negative infinity.
struct TextPosition {
  std::int64_t x = 0, y = 0;
};
TextPosition centred_text_position(std::int64_t width, std::int64_t height, std::int64_t text_width,
                                   std::int64_t text_height);

// The artifact response, or the error text "Error: PIL (Pillow) library is
// not installed. Cannot generate images." while the imaging facilities are
// unavailable. An unknown colour is a common::ValueError.
boost::json::value generate_image(const ImageRequest& request);

class ImageArtifactTool : public chat::BaseTool {
 public:
  ImageArtifactTool();
  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;
};

}  // namespace tarn_agents::examples::image_artifact_tool
