#pragma once
// The model of the benchmark: a Chat Completions endpoint that costs next to
// nothing per request, so that the model's side stays far from being the
// limit. After a fixed delay it answers a conversation without a tool
// result yet with one call of the "lookup" tool, and one with a tool result
// with "Done.", from bodies serialised once. The request is not parsed: a
// tool result is told by its role field in the request's text.

#include "tarn_agents/platform/net/server.hpp"

#include <chrono>

namespace bench {

// Mounts POST /v1/chat/completions on `server`.
void mount_cheap_model(tarn_agents::net::Server& server, std::chrono::milliseconds delay);

}  // namespace bench
