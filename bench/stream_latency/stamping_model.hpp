#pragma once
// A local Chat Completions endpoint whose answer carries the moment it is
// handed to the socket ("t=<steady clock ns>"). It answers whole, as the
// agent asks (the agent's A2A stream carries graph steps, not tokens), either
// at once or once a round's requests have all arrived: then each answer
// leaves after a settling pause plus a random part of `spread`, so that the
// answers to many concurrent requests leave one by one, with every request
// open, rather than while the others are still coming in.

#include "tarn_agents/platform/net/server.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace bench {

class StampingModel {
 public:
  StampingModel();
  // Mounts POST /v1/chat/completions on `server`.
  void mount(tarn_agents::net::Server& server) const;
  // From now on, answers at once.
  void answer_at_once();
  // From now on, rounds of `requests` requests: each answered once all of
  // its round have arrived, spread over `spread`.
  void answer_rounds_of(int requests, std::chrono::milliseconds spread);

  struct Rounds;

 private:
  std::shared_ptr<Rounds> rounds_;
};

// The send moment a text carries, when it carries one.
std::optional<std::chrono::steady_clock::time_point> stamp_in(std::string_view text);

}  // namespace bench
