// wait_for_agent_card BASE_URL SECONDS
//
// Waits until BASE_URL serves an A2A agent card, then prints the card's
// name, address and skills and exits 0; exits 1 when SECONDS pass first
// (0: look once).

#include "examples/common/card_polling.hpp"
#include "examples/common/program.hpp"

#include <charconv>
#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
  double seconds = -1;
  if (argc == 3) {
    std::string_view text = argv[2];
    std::from_chars(text.data(), text.data() + text.size(), seconds);
  }
  if (seconds < 0) {
    std::cerr << "usage: wait_for_agent_card BASE_URL SECONDS\n";
    return 2;
  }
  return tarn_agents::examples::run_program_status([&] {
    auto card = tarn_agents::examples::wait_for_agent_card(
        argv[1], std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    if (!card) return 1;
    std::cout << "Agent card: " << card->name << " at " << card->url << "\n";
    for (const auto& skill : card->skills) std::cout << "  skill " << skill.id << ": " << skill.description << "\n";
    return 0;
  });
}
