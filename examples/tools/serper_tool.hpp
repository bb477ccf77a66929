#pragma once
// MockGoogleSerperTool: stands in for a web search. Whatever the query, it
// answers one fixed search result as JSON text; its reference hook turns the
// result's items into reference records, numbered across sections.
//
//   auto tool = std::make_shared<serper_tool::MockGoogleSerperTool>();
//   auto text = co_await tool->ainvoke({{"query", "NeoAI"}});
//   auto refs = std::any_cast<std::vector<tarn_core::Chunk>>(tool->format_agent_reference(text));

#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/tarn_core/chunk.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace tarn_core = tarn_agents::tarn_core;

namespace tarn_agents::examples::serper_tool {

// The argument schema: `query`, text, required.
const boost::json::object& GoogleSerperInput();

// The canned result: "organic" (two items) and "news" (one item), each item
// {"title", "link", "snippet"}. A fresh copy on every call.
boost::json::object canned_search_result();

// The records of one section and the number the next record gets.
struct SectionChunks {
  std::vector<tarn_core::Chunk> chunks;
  std::int64_t counter = 0;
};

class MockGoogleSerperTool : public chat::BaseTool {
 public:
  MockGoogleSerperTool();

  // The canned result as JSON text (", " and ": " separators, one line).
  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;

  // A std::vector<tarn_core::Chunk>: one record per item that has a link and
  // content. Output that is empty, false or invalid JSON gives none; a true
  // value that is not a map is a common::AttributeError.
  bool has_format_agent_reference() const override { return true; }
  std::any format_agent_reference(const chat::ToolOutput& output) override;

  // The steps of the hook, in the order it calls them.
  static boost::json::value _parse_tool_output(const boost::json::value& tool_output);
  static SectionChunks _process_section_items(const std::string& section_name, const boost::json::array& section_data,
                                              std::int64_t start_counter);
  static std::optional<tarn_core::Chunk> _create_chunk_from_item(const std::string& section_name,
                                                                 const boost::json::object& item,
                                                                 std::int64_t file_id);
};

}  // namespace tarn_agents::examples::serper_tool
