#pragma once
// add_messages: the reducer of a conversation channel. The written value is
// a list of messages (`chat::Messages`) or one message (`chat::MessagePtr`).
// Each written message replaces the message with the same id, or is appended
// when its id is new; a message without an id gets a new one (set on the
// message itself when nothing else holds it, else on a copy). Messages
// already in the channel keep their places.
//
//   schema.channel("messages", graph::add_messages);

#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/graph/value.hpp"

namespace tarn_agents::graph {

Value add_messages(Value current, Value written);

// The same merge over message lists.
chat::Messages merge_messages(chat::Messages current, const chat::Messages& written);

namespace detail {
// `add_messages` on the engine's own values: `current` becomes the merged
// list; what is left of `written` is the caller's to drop. (The engine calls
// it for a channel whose reducer is `add_messages`, without the moves of a
// call through the reducer's function object.) True when the merged list
// begins with the entries `current` had: no message replaced one of them.
bool merge_messages_into(Value& current, Value& written);
}  // namespace detail

}  // namespace tarn_agents::graph
