// The readers of A2A records (request parameters, messages, tasks, events,
// agent cards): any JSON is either refused with a ValueError naming the
// field, or read into a record that writes back as valid JSON which reads
// again into the same record, every number in it the same bits (the texts
// compared hold each double's shortest form). Every double of the input
// reads back bit for bit once written.

#include "fuzz_check.hpp"

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/a2a/events.hpp"
#include "tarn_agents/platform/a2a/params.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace a2a = tarn_agents::a2a;
namespace common = tarn_agents::common;

namespace {

template <class Record, class Read, class Write>
void round_trip(const boost::json::value& input, Read read, Write write) {
  std::optional<Record> record;
  try {
    record = read(input);
  } catch (const common::ValueError&) {
    return;  // refused, as bad input should be
  }
  const std::string first = fuzz::written(write(*record));
  Record again = read(common::parse_json(first));  // what we wrote must read back
  const std::string second = fuzz::written(write(again));
  if (first != second) fuzz::broken("a record does not survive writing and reading", first + "\n" + second);
}

template <class Record>
void round_trip(const boost::json::value& input) {
  round_trip<Record>(
      input, [](const boost::json::value& v) { return Record::from_json(v); },
      [](const Record& r) { return boost::json::value(r.to_json()); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  boost::system::error_code ec;
  const boost::json::value input =
      common::parse_json(std::string_view(reinterpret_cast<const char*>(data), size), ec);
  if (ec) return 0;
  fuzz::doubles_read_back(input);
  round_trip<a2a::MessageSendParams>(input);
  round_trip<a2a::TaskQueryParams>(input);
  round_trip<a2a::TaskIdParams>(input);
  round_trip<a2a::Message>(input);
  round_trip<a2a::Task>(input);
  round_trip<a2a::AgentCard>(input);
  round_trip<a2a::Event>(
      input, [](const boost::json::value& v) { return a2a::event_from_json(v); },
      [](const a2a::Event& e) { return boost::json::value(a2a::event_to_json(e)); });
  return 0;
}
