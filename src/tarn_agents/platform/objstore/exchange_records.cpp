#include "tarn_agents/platform/objstore/exchange_records.hpp"

namespace tarn_agents::objstore {

std::string ExchangeResponse::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return {};
}

}  // namespace tarn_agents::objstore
