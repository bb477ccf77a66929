// A tool's argument schema and a call's arguments from the input (the first
// line is the schema, the rest the arguments): the schema check refuses with
// a ValueError or takes the schema, and the arguments against a taken schema
// are refused with a ValidationError or come back as JSON that reads back.
// Every refusal is a short text, whatever the schema or arguments hold.

#include "fuzz_check.hpp"

#include "tarn_agents/platform/chat/tool_input_validation.hpp"
#include "tarn_agents/platform/chat/tool_schema_check.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace {

constexpr std::size_t LONGEST_REFUSAL = 4096;

void check_short(const char* what, const std::exception& e) {
  if (std::string_view(e.what()).size() > LONGEST_REFUSAL) fuzz::broken(what, std::string(e.what()).substr(0, 300));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view schema_text = input.substr(0, line_end);
  const std::string_view arguments_text = line_end == std::string_view::npos ? "{}" : input.substr(line_end + 1);
  boost::system::error_code ec;
  boost::json::value schema = tarn_agents::common::parse_json(schema_text, ec);
  if (ec || !schema.is_object()) return 0;
  try {
    tarn_agents::chat::check_tool_schema("fuzzed", schema.as_object());
  } catch (const tarn_agents::common::ValueError& e) {
    check_short("a schema refusal is too long", e);
    return 0;
  }
  boost::json::value arguments = tarn_agents::common::parse_json(arguments_text, ec);
  if (ec || !arguments.is_object()) return 0;
  try {
    boost::json::object checked = tarn_agents::chat::validate_tool_input(schema.as_object(), arguments.as_object());
    fuzz::written(checked);
  } catch (const tarn_agents::common::ValidationError& e) {
    check_short("an argument refusal is too long", e);
  }
  return 0;
}
