#pragma once
// A local Chat Completions endpoint whose answer is one text chunk carrying
// the moment it is sent ("t=<steady clock ns>"): streamed (a role chunk, the
// text chunk, a finish chunk, [DONE]) or plain, as the request asks.

#include "tarn_agents/platform/net/server.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace bench {

// Mounts POST /v1/chat/completions on `server`.
void mount_stamping_model(tarn_agents::net::Server& server);

// The send moment a text carries, when it carries one.
std::optional<std::chrono::steady_clock::time_point> stamp_in(std::string_view text);

}  // namespace bench
