// The reader of a Langflow server's streamed run, one JSON value per line:
// every line that holds JSON reads as one of the three event shapes, or is
// refused with a reason, and never throws. A read event keeps the value it
// came from and writes back as JSON.

#include "fuzz_check.hpp"

#include "tarn_agents/clients/langflow/stream_event.hpp"

#include <string_view>

namespace {

void check_line(std::string_view line) {
  boost::system::error_code ec;
  const boost::json::value value = tarn_agents::common::parse_json(line, ec);
  if (ec) return;  // the client skips a line that is not JSON
  const tarn_agents::StreamEventReading reading = tarn_agents::read_stream_event(value);
  if (!reading.event) {
    if (reading.error.empty()) fuzz::broken("an event was refused without a reason", std::string(line));
    if (value.is_object() && !value.get_object().contains("data"))
      fuzz::broken("an object without data was refused", std::string(line));
    return;
  }
  const boost::json::object& event = *reading.event;
  const std::string text = fuzz::written(event);
  if (!event.contains("raw") || event.at("raw") != value) fuzz::broken("the event lost the value it came from", text);
  const auto& type = event.at("type");
  if (type == "end") {
    if (event.at("content") != "Stream completed") fuzz::broken("an end event with another content", text);
  } else if (type == "unknown") {
    if (event.at("content") != boost::json::value(tarn_agents::common::py_repr(value)))
      fuzz::broken("another event does not show the whole value", text);
  } else if (type != "add_message") {
    fuzz::broken("an event of no known shape", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    check_line(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
