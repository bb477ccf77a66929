#pragma once
// An event's wire text written straight from the event: the same bytes as
// common::json_text(event_to_json(event)), without building the event's
// JSON values first (a stream's every event is written, and building them
// costs more than writing the text).

#include "tarn_agents/platform/a2a/events.hpp"

#include <string>

namespace tarn_agents::a2a {

void append_event_text(std::string& out, const Event& event);
// A task's text, as the task's event's.
void append_event_text(std::string& out, const Task& task);

}  // namespace tarn_agents::a2a
