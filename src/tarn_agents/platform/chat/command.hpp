#pragma once
// A state-update command: what a tool returns when it hands the agent more
// than a text (a result, artifacts, metadata, token usage, ready messages).

#include <boost/json/object.hpp>

namespace tarn_agents::chat {

struct Command {
  // The update map. Messages under "messages" are in their dictionary form
  // (`chat::to_json`), read back with `chat::message_from_json`.
  boost::json::object update;
};

}  // namespace tarn_agents::chat
