#include "tarn_agents/platform/tarn_inference/detail/wire_turns.hpp"

#include <boost/json/object.hpp>

namespace tarn_agents::tarn_inference {

namespace json = boost::json;

void append_turn(json::array& turns, std::string_view role, std::string_view items_key, json::array items) {
  if (!turns.empty()) {
    auto& last = turns.back().as_object();
    if (last.at("role").as_string() == role) {
      auto& previous = last[items_key].as_array();
      for (auto& item : items) previous.push_back(std::move(item));
      return;
    }
  }
  turns.push_back(json::object{{"role", role}, {items_key, std::move(items)}});
}

}  // namespace tarn_agents::tarn_inference
