#include "tarn_agents/platform/ordo_core/detail/sentry_envelope.hpp"

#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/json_text_append.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/time_text.hpp"

namespace tarn_agents::ordo_core {

namespace json = boost::json;

std::string new_event_id() {
  std::string id = common::uuid4();
  std::erase(id, '-');
  return id;
}

std::string make_envelope(const SentryDsn& dsn, std::string_view item_type, const json::object& payload) {
  json::object header{{"dsn", dsn.to_string()}, {"sent_at", common::utc_now_iso()}};
  if (const auto* id = payload.if_contains("event_id")) header["event_id"] = *id;
  const std::string body = common::json_text(payload);
  const json::object item{{"type", item_type}, {"length", body.size()}};
  return common::json_text(header) + "\n" + common::json_text(item) + "\n" + body + "\n";
}

std::string make_envelope(std::string_view dsn_text, std::string_view item_type, std::string_view event_id,
                          std::string_view payload_text) {
  std::string out;
  out.reserve(payload_text.size() + 256);
  out += "{\"dsn\":";
  common::append_json_string(out, dsn_text);
  out += ",\"sent_at\":";
  common::append_json_string(out, common::utc_now_iso());
  out += ",\"event_id\":";
  common::append_json_string(out, event_id);
  out += "}\n{\"type\":";
  common::append_json_string(out, item_type);
  out += ",\"length\":";
  out += std::to_string(payload_text.size());
  out += "}\n";
  out += payload_text;
  out += '\n';
  return out;
}

}  // namespace tarn_agents::ordo_core
