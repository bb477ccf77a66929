#include "tarn_agents/memory/base.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

namespace {
[[noreturn]] void not_offered(std::string_view method) {
  throw common::NotImplementedError("this memory does not offer '" + std::string(method) + "'");
}
}  // namespace

boost::json::array BaseMemory::search(const std::string&, const std::string&, std::optional<int>) {
  not_offered(MemoryMethod::SEARCH);
}

std::string BaseMemory::format_hits(const boost::json::array&, int) { not_offered(MemoryMethod::FORMAT_HITS); }

void BaseMemory::save_interaction(const std::string&, const std::string&, const std::string&) {
  not_offered(MemoryMethod::SAVE_INTERACTION);
}

}  // namespace tarn_agents
