// What an MCP client reads from a server: bytes cut into lines however they
// arrive, each line a JSON-RPC message, each answer read into the records
// the client uses. Lines never exceed the limit and come out the same
// however the bytes were cut; a message that is not JSON or a record that
// breaks the protocol is an McpError; what is read writes back as JSON.
//
// Input: the first byte picks the chunk sizes, the rest is the byte stream.

#include "fuzz_check.hpp"

#include "tarn_agents/platform/mcp/http_messages.hpp"
#include "tarn_agents/platform/mcp/line_buffer.hpp"
#include "tarn_agents/platform/mcp/protocol.hpp"
#include "tarn_agents/platform/mcp/types.hpp"

namespace json = boost::json;
namespace mcp = tarn_agents::mcp;

namespace {

constexpr std::size_t LIMIT = 256;  // small, so that inputs reach it

// The lines of `bytes` fed `step`-sized pieces at a time (0: all at once),
// then a mark when some line outgrew the limit (which lines of the same
// feed came before it cannot be told, so only whether it happened counts).
std::vector<std::string> lines_of(std::string_view bytes, std::size_t step) {
  mcp::LineBuffer buffer(LIMIT);
  std::vector<std::string> lines;
  bool too_long = false;
  auto drain = [&] {
    while (auto line = buffer.pop()) {
      if (line->size() > LIMIT) fuzz::broken("a line beyond the limit", *line);
      lines.push_back(std::move(*line));
    }
  };
  while (!bytes.empty()) {
    const std::size_t n = step == 0 ? bytes.size() : std::min(step, bytes.size());
    if (!buffer.feed(bytes.substr(0, n))) too_long = true;
    drain();
    bytes.remove_prefix(n);
  }
  lines.push_back("\x02rest:" + buffer.take_rest());
  if (too_long) lines.emplace_back("\x01too long");
  return lines;
}

template <class Read>
void read_or_refuse(Read read) {
  try {
    read();
  } catch (const mcp::McpError&) {
  }
}

void read_message(const std::string& line) {
  read_or_refuse([&] {
    const json::value message = mcp::parse_message(line, "fuzz");
    fuzz::written(message);
    if (mcp::classify(message) != mcp::MessageKind::result) return;
    const json::value& result = message.at("result");
    read_or_refuse([&] { mcp::InitializeResult::from_json(result); });
    read_or_refuse([&] { fuzz::written(mcp::CallToolResult::from_json(result).to_json()); });
    const json::object* object = result.if_object();
    if (!object) return;
    if (const json::value* tools = object->if_contains("tools"); tools && tools->is_array())
      for (const auto& tool : tools->get_array())
        read_or_refuse([&] { fuzz::written(mcp::Tool::from_json(tool).to_json()); });
    if (const json::value* resources = object->if_contains("resources"); resources && resources->is_array())
      for (const auto& resource : resources->get_array()) read_or_refuse([&] { mcp::Resource::from_json(resource); });
    if (const json::value* contents = object->if_contains("contents"); contents && contents->is_array())
      for (const auto& item : contents->get_array()) read_or_refuse([&] { mcp::ResourceContents::from_json(item); });
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 13;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string> whole = lines_of(bytes, 0);
  if (lines_of(bytes, step) != whole) fuzz::broken("lines depend on how the bytes were cut");
  for (const auto& line : whole)
    if (line.empty() || (line[0] != '\x01' && line[0] != '\x02')) read_message(line);
  return 0;
}
