#include "tarn_agents/clients/langflow/stream_event.hpp"

#include "tarn_agents/clients/langflow/types.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace json = boost::json;

namespace tarn_agents {

StreamEventReading read_stream_event(const json::value& event_data) {
  const auto* event = event_data.if_object();
  if (!event) return {std::nullopt, "expected a JSON object, got " + common::py_type_name(event_data)};
  const json::value* kind = event->if_contains("event");
  const bool is_text = kind && kind->is_string();
  if (is_text && kind->get_string() == value_of(LangflowEventType::ADD_MESSAGE)) {
    static const common::NoDestructor<json::object> no_data;
    const json::object* data = no_data.get();
    if (const json::value* given = event->if_contains("data")) {
      data = given->if_object();
      if (!data)
        return {std::nullopt,
                "\"data\" of an add_message event must be a JSON object, got " + common::py_type_name(*given)};
    }
    const json::value* sender = data->if_contains("sender");
    const json::value* text = data->if_contains("text");
    return {json::object{{"type", value_of(LangflowEventType::ADD_MESSAGE)},
                         {"sender", sender ? *sender : json::value("Unknown")},
                         {"content", text ? *text : json::value("")},
                         {"raw", *event}},
            {}};
  }
  if (is_text && kind->get_string() == value_of(LangflowEventType::END)) {
    return {json::object{{"type", value_of(LangflowEventType::END)},
                         {"content", "Stream completed"},
                         {"final", true},
                         {"raw", *event}},
            {}};
  }
  return {json::object{{"type", value_of(LangflowEventType::UNKNOWN)},
                       {"event_type", kind ? *kind : json::value(nullptr)},
                       {"content", common::py_repr(event_data)},
                       {"raw", *event}},
          {}};
}

}  // namespace tarn_agents
