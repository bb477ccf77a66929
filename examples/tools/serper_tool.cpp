#include "examples/tools/serper_tool.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <exception>

namespace logkit = tarn_agents::logkit;
namespace tarn_core = tarn_agents::tarn_core;

namespace tarn_agents::examples::serper_tool {

namespace json = boost::json;

namespace {

constexpr const char* DESCRIPTION =
    "\n"
    "    Useful for searching the web using the Google Serper API (mocked).\n"
    "    Input should be a search query.\n"
    "    ";

logkit::Logger& logger() {
  static logkit::Logger& instance = logkit::get_logger("tarn_agents.examples.tools.serper_tool");
  return instance;
}

json::object item(std::string_view title, std::string_view link, std::string_view snippet) {
  return json::object{{"title", title}, {"link", link}, {"snippet", snippet}};
}

}  // namespace

const json::object& GoogleSerperInput() {
  static const json::object schema{
      {"description", "Input schema for the GoogleSerperTool."},
      {"properties",
       json::object{{"query", json::object{{"description", "Search query"}, {"title", "Query"}, {"type", "string"}}}}},
      {"required", json::array{"query"}},
      {"title", "GoogleSerperInput"},
      {"type", "object"},
  };
  return schema;
}

json::object canned_search_result() {
  return json::object{
      {"organic",
       json::array{
           item("NeoAI - Artificial Intelligence Research", "https://neoai.example.com/",
                "NeoAI is an AI research and deployment company. Our mission is to ensure that artificial general "
                "intelligence benefits all of humanity."),
           item("Wikipedia - NeoAI", "https://en.wikipedia.org/wiki/NeoAI",
                "NeoAI is a fictional artificial intelligence research organization consisting of the for-profit "
                "NeoAI LP and its parent company, the non-profit NeoAI Foundation."),
       }},
      {"news", json::array{item("NeoAI unveils new LLM model", "https://news.example.com/neoai-llm",
                                "NeoAI has announced the release of NeoAI-LLM, a new large multimodal model that "
                                "accepts image and text inputs.")}},
  };
}

MockGoogleSerperTool::MockGoogleSerperTool() : chat::BaseTool("google_serper", DESCRIPTION, GoogleSerperInput()) {
  save_output_history = true;
}

aio::awaitable<chat::ToolOutput> MockGoogleSerperTool::arun(json::object, const chat::RunConfig&) {
  co_return common::dumps(canned_search_result());
}

std::any MockGoogleSerperTool::format_agent_reference(const chat::ToolOutput& output) {
  std::vector<tarn_core::Chunk> chunks;
  if (output.is_command()) return chunks;
  auto parsed = _parse_tool_output(output.json());
  if (!common::is_truthy(parsed)) return chunks;
  if (!parsed.is_object()) {
    throw common::AttributeError("the search result must be a map of sections, got " + common::py_type_name(parsed));
  }
  std::int64_t counter = 0;
  for (const auto& [section_name, section_data] : parsed.get_object()) {
    if (!section_data.is_array()) continue;
    auto section = _process_section_items(std::string(section_name), section_data.get_array(), counter);
    for (auto& chunk : section.chunks) chunks.push_back(std::move(chunk));
    counter = section.counter;
  }
  return chunks;
}

json::value MockGoogleSerperTool::_parse_tool_output(const json::value& tool_output) {
  if (!tool_output.is_string()) return tool_output;
  boost::system::error_code ec;
  auto parsed = common::parse_json(tool_output.get_string(), ec);
  if (ec) {
    logger().error("Error: Unable to parse tool_output as JSON when formatting agent references.");
    return json::object{};
  }
  return parsed;
}

SectionChunks MockGoogleSerperTool::_process_section_items(const std::string& section_name,
                                                           const json::array& section_data,
                                                           std::int64_t start_counter) {
  SectionChunks result{{}, start_counter};
  for (const auto& entry : section_data) {
    if (!entry.is_object()) continue;
    try {
      if (auto chunk = _create_chunk_from_item(section_name, entry.get_object(), result.counter)) {
        result.chunks.push_back(std::move(*chunk));
        ++result.counter;
      }
    } catch (const std::exception& e) {
      logger().error("Error processing " + section_name + " result: " + e.what());
    }
  }
  return result;
}

std::optional<tarn_core::Chunk> MockGoogleSerperTool::_create_chunk_from_item(const std::string& section_name,
                                                                              const json::object& item,
                                                                              std::int64_t file_id) {
  const auto* link = item.if_contains("link");
  if (!link || !common::is_truthy(*link)) {
    logger().warning("Skipping item " + std::to_string(file_id) + " from " + section_name + " result: Missing link");
    return std::nullopt;
  }
  json::value content;
  if (const auto* snippet = item.if_contains("snippet")) {
    content = *snippet;
  } else if (const auto* title = item.if_contains("title")) {
    content = *title;
  }
  if (!common::is_truthy(content)) {
    logger().warning("Skipping item " + std::to_string(file_id) + " from " + section_name +
                     " result: Missing content");
    return std::nullopt;
  }
  // A reference record holds text; any other content is refused like a bad field.
  if (!content.is_string()) {
    throw common::ValidationError("content", "Input should be a valid string, got " + common::py_type_name(content));
  }
  const auto* title = item.if_contains("title");
  json::object metadata{
      {"source", title ? *title : json::value("Untitled Source")},
      {"section_type", section_name},
      {"source_type", "website"},
      {"title", title ? *title : json::value("Untitled")},
      {"link", *link},
      {"file_id", std::to_string(file_id)},
  };
  return tarn_core::Chunk{std::string(content.get_string()), std::move(metadata)};
}

}  // namespace tarn_agents::examples::serper_tool
