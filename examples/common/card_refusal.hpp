#pragma once
// Why an agent's discovery came back empty: discovery logs each address it
// skips, but a client that found no card must still tell its user whether a
// server answered with a card it could not take, or nothing answered at all.

#include <optional>
#include <string>

namespace tarn_agents::examples {

// "{base_url}/.well-known/agent.json" (trailing slashes of the address
// dropped): where a client looks for the card.
std::string agent_card_address(const std::string& base_url);

// The reason a card published below `base_url` is refused (the body is not
// JSON, or not a valid card: the reader's own text); none when no card is
// published there (nothing listens, or the answer is not a success) or the
// card is valid.
std::optional<std::string> agent_card_refusal(const std::string& base_url);

// What a client that discovered no agent at `base_url` says: that a card was
// found and why it was refused, or else `not_found`.
std::string missing_card_text(const std::string& base_url, const std::string& not_found);

}  // namespace tarn_agents::examples
