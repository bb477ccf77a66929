#include "tarn_agents/utils/metadata_time_tracker.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/py_number.hpp"
#include "tarn_agents/logging/logger_manager.hpp"
#include "tarn_agents/utils/metadata_vocabulary.hpp"

#include <cmath>
#include <optional>

namespace tarn_agents {
namespace {

logkit::Logger& time_tracker_logger() {
  static logkit::Logger& log = LoggerManager().get_logger("tarn_agents.utils.metadata_helper");
  return log;
}

// Integers, floats and booleans (true = 1, false = 0) count as numbers.
std::optional<double> time_number_of(const boost::json::value& v) {
  if (v.is_bool()) return v.get_bool() ? 1.0 : 0.0;
  if (v.is_number()) return v.to_number<double>();
  return std::nullopt;
}

// The metadata's entry; metadata that is not a map is an error.
const boost::json::value* get(const boost::json::value& map, std::string_view key) {
  auto* object = map.if_object();
  if (!object) throw common::AttributeError("response metadata must be a map, got " + common::py_type_name(map));
  return object->if_contains(key);
}

}  // namespace

boost::json::value& MetadataTimeTracker::update_response_metadata(boost::json::value& response) noexcept {
  if (auto* object = response.if_object()) update_response_metadata(*object);
  return response;
}

boost::json::object& MetadataTimeTracker::update_response_metadata(boost::json::object& response) noexcept {
  auto* metadata = response.if_contains("metadata");
  if (!metadata) return response;
  try {
    _track_response_time(*metadata);
    _accumulate_agent_step_time(*metadata);
    if (_is_final_response(response, *metadata)) _set_final_response_time(*metadata);
  } catch (const std::exception& e) {
    try {
      time_tracker_logger().warning(std::string("Failed to update response metadata with time tracking: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return response;
}

void MetadataTimeTracker::_track_response_time(const boost::json::value& metadata) noexcept {
  auto* object = metadata.if_object();
  if (!object) return;
  auto* time = object->if_contains(to_string(MetadataFieldKeys::TIME));
  if (!time) return;
  auto value = time_number_of(*time);
  if (value && *value > 0) _last_seen_time = *value;
}

void MetadataTimeTracker::_accumulate_agent_step_time(const boost::json::value& metadata) noexcept {
  auto* object = metadata.if_object();
  if (!object) return;
  auto* kind = object->if_contains(to_string(MetadataFieldKeys::KIND));
  auto* status = object->if_contains(to_string(MetadataFieldKeys::STATUS));
  if (!kind || !status || !(Kind::AGENT_STEP == *kind) || !(Status::FINISHED == *status)) return;
  auto* time = object->if_contains(to_string(MetadataFieldKeys::TIME));
  std::optional<double> value = 0.0;
  if (time) {
    value = time_number_of(*time);
    if (!value && time->is_string()) value = common::py_float_from_text(time->get_string());
  }
  // A text such as "nan" or "inf" would poison the total for the whole stream.
  if (value && std::isfinite(*value)) _total_agent_step_time += *value;
}

bool MetadataTimeTracker::_is_final_response(const boost::json::object& response, const boost::json::value& metadata) {
  auto* final = response.if_contains("final");
  if (!final || !final->is_bool() || !final->get_bool()) return false;
  auto* kind = get(metadata, to_string(MetadataFieldKeys::KIND));
  return kind && Kind::FINAL_RESPONSE == *kind;
}

void MetadataTimeTracker::_set_final_response_time(boost::json::value& metadata) {
  auto& object = metadata.as_object();
  auto key = to_string(MetadataFieldKeys::TIME);
  auto* time = object.if_contains(key);
  auto current = time ? time_number_of(*time) : std::optional<double>(0.0);
  if (current && std::fabs(*current) >= FLOAT_EPSILON) return;
  object[key] = _last_seen_time > 0 ? _last_seen_time : _get_total_time();
}

}  // namespace tarn_agents
