#pragma once
// MetadataTimeTracker: watches the "time" of the responses of one A2A client
// stream and makes sure the final response carries a time. One tracker per
// stream, fed every response in order; it never fails the stream (errors
// become a warning on the "tarn_agents.utils.metadata_helper" logger).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tarn_agents {

class MetadataTimeTracker {
 public:
  static constexpr double FLOAT_EPSILON = 1e-10;

  // For a response with "metadata": a positive number under "time" becomes
  // the last seen time; a finished agent step ("kind" "agent_step", "status"
  // "finished") adds its time (a number, or a text holding one) to the
  // total; a final response ("final" true, kind "final_response") whose time
  // is missing, not a number or (nearly) zero gets the last seen time, or the
  // total when none was seen. Changes the metadata in place; returns
  // `response`.
  boost::json::object& update_response_metadata(boost::json::object& response) noexcept;
  // Nothing happens for a value that is not a map (none included).
  boost::json::value& update_response_metadata(boost::json::value& response) noexcept;

  // The summed time of the finished agent steps, and the last time seen.
  double total_time() const noexcept { return _total_agent_step_time; }
  double last_seen_time() const noexcept { return _last_seen_time; }

 private:
  double _get_total_time() const noexcept { return total_time(); }
  void _track_response_time(const boost::json::value& metadata) noexcept;
  void _accumulate_agent_step_time(const boost::json::value& metadata) noexcept;
  static bool _is_final_response(const boost::json::object& response, const boost::json::value& metadata);
  void _set_final_response_time(boost::json::value& metadata);

  double _total_agent_step_time = 0.0;
  double _last_seen_time = 0.0;
};

}  // namespace tarn_agents
