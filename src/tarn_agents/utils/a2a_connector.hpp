#pragma once
// A2AConnector: the client side of agent-to-agent calls. It sends one user
// message to a remote agent described by its card, over one streaming send,
// and turns every update the remote agent streams back into a uniform
// response record (a plain map), or folds them into one merged reply.
//
//   auto chunks = A2AConnector::astream_to_agent(card, "What's the weather?");
//   while (auto chunk = co_await chunks.next()) show(*chunk);
//   json::object reply = A2AConnector::send_to_agent(card, "Hello");
//
// Keyword arguments (a map; other keys are ignored): "task_id" and
// "context_id" (texts, sent in the message when non-empty), "metadata" (the
// request metadata, empty when absent) and "http_kwargs" (options of the
// HTTP client made for the stream: "timeout" in seconds or null (360 s
// without progress when not given), "headers", "trust_env",
// "follow_redirects", "max_redirects", "verify").
//
// Every call makes its own ids, trackers and HTTP client; nothing is shared.
// Ordinary failures never reach the consumer as exceptions: the stream ends
// with an error record, the sends return one. Cancellation passes through.

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/a2a/events.hpp"
#include "tarn_agents/platform/a2a/params.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/utils/metadata_time_tracker.hpp"

#include <boost/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarn_agents {

// The message to send: a text, or a string-keyed map sent as its JSON text.
using A2AMessage = std::variant<std::string, boost::json::object>;

// What the client knows of one received artifact; `to_json` always writes
// all eleven keys, absent values as null.
struct ArtifactInfo {
  std::optional<std::string> artifact_id;
  std::optional<std::string> name;
  std::optional<std::string> content_type;
  std::optional<std::string> mime_type;
  std::optional<std::string> file_name;
  bool has_file_data = false;
  bool has_file_uri = false;
  std::optional<std::string> file_data;
  std::optional<std::string> file_uri;
  std::optional<std::string> description;
  std::optional<std::int64_t> parts;

  boost::json::object to_json() const;
};

// The artifacts of one stream: entries in the order first seen, and the
// identities already passed on (with the last content passed for each: its
// text, file data and file address, so a repeat is recognised by what it
// carries as well as by its identity).
struct ArtifactTracker {
  boost::json::array collected_artifacts;
  std::set<std::string> seen_artifact_hashes;
  std::map<std::string, std::string> last_content_by_hash;
  // Where each artifact's entry is in `collected_artifacts`: a new version
  // of the artifact replaces its entry there.
  std::map<std::string, std::size_t> entry_index_by_hash;
};

// A `message/stream` request: its id and parameters.
struct StreamingRequest {
  std::string id;
  a2a::MessageSendParams params;
};

class A2AConnector {
 public:
  static constexpr double FLOAT_EPSILON = 1e-10;

  // Entry points.
  static boost::json::object send_to_agent(const a2a::AgentCard& agent_card, const A2AMessage& message,
                                           const boost::json::object& kwargs = {});
  static aio::awaitable<boost::json::object> asend_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                            boost::json::object kwargs = {});
  static aio::AsyncGenerator<boost::json::object> astream_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                                   boost::json::object kwargs = {});

  // Request and response records.
  // The request message map: {"message": {"role", "parts", "messageId",
  // "taskId"?, "contextId"?}}.
  static boost::json::object _create_message_payload(const A2AMessage& message,
                                                     const std::optional<std::string>& task_id = std::nullopt,
                                                     const std::optional<std::string>& context_id = std::nullopt);
  static StreamingRequest _create_streaming_request(const A2AMessage& message, const boost::json::object& kwargs);
  static ArtifactTracker _create_artifact_tracker();
  static boost::json::object _create_error_response(std::string_view error_type, std::string_view message);

  // Status updates, tasks and messages.
  static std::optional<boost::json::object> _handle_task_state_update(const a2a::TaskStatusUpdateEvent& event);
  static boost::json::object _detect_tool_processing_in_status(const a2a::TaskStatusUpdateEvent& event);
  static boost::json::object _create_tool_processing_result(const boost::json::array& tool_names,
                                                            std::string status_message,
                                                            boost::json::object metadata);
  static boost::json::object _create_tool_processing_response(const a2a::TaskStatusUpdateEvent& event,
                                                              const boost::json::object& tool_detection);
  static std::vector<std::string> _extract_status_message_texts(const a2a::TaskStatusUpdateEvent& event);
  static bool _should_filter_completion_message(const a2a::TaskStatusUpdateEvent& event,
                                                const std::vector<std::string>& extracted_texts);
  static boost::json::object _create_status_response(const a2a::TaskStatusUpdateEvent& event,
                                                     const std::vector<std::string>& extracted_texts);
  static std::optional<boost::json::object> _extract_custom_metadata_from_status_message(
      const a2a::TaskStatusUpdateEvent& event);
  static std::optional<boost::json::object> _process_task_object(const a2a::Task& res_data,
                                                                 const boost::json::array& collected_artifacts);
  static std::vector<std::string> _extract_text_content(const a2a::Task& res_data);
  static std::vector<std::string> _extract_text_content(const a2a::Message& res_data);
  static boost::json::array _convert_and_merge_task_artifacts(const a2a::Task& res_data,
                                                              const boost::json::array& collected_artifacts);
  static bool _is_task_final_state(a2a::TaskState state);
  static boost::json::object _create_task_response(const a2a::Task& res_data, std::string content,
                                                   boost::json::array all_artifacts, bool is_final);
  static std::optional<boost::json::object> _process_message_object(const a2a::Message& res_data);
  static boost::json::object _extract_task_info(const a2a::Task& res_data);
  static boost::json::object _extract_task_info(const a2a::Message& res_data);

  // Artifact updates.
  static std::optional<boost::json::object> _handle_artifact_update_event(const a2a::TaskArtifactUpdateEvent& event,
                                                                          ArtifactTracker& artifact_tracker);
  static std::optional<boost::json::object> _handle_artifact_update(const a2a::TaskArtifactUpdateEvent& event);
  static boost::json::object _create_base_artifact_response(const a2a::TaskArtifactUpdateEvent& event);
  // The record completed as a text artifact: the texts joined by line breaks.
  static boost::json::object _create_text_artifact_response(boost::json::object artifact_response,
                                                            const std::vector<std::string>& texts);
  // The record completed from the first file part; nothing without one.
  static std::optional<boost::json::object> _create_file_artifact_response(const a2a::TaskArtifactUpdateEvent& event,
                                                                           boost::json::object artifact_response);
  // Fills the record's "content" and its "file_data" or "file_uri".
  static void _extract_file_content(const a2a::FileContent& file_info, boost::json::object& artifact_response);
  // `appended`: the update extends the artifact's text (A2A `append`).
  static bool _process_artifact_collection(const boost::json::object& artifact_dict, ArtifactTracker& artifact_tracker,
                                           bool is_final_response, bool appended = false);
  static std::string _create_artifact_hash(const boost::json::object& artifact_response);
  static ArtifactInfo _create_artifact_info(const boost::json::object& artifact_dict,
                                            const std::optional<std::string>& artifact_name);
  struct ArtifactResponseContent {
    std::string content;
    std::string task_state;
    boost::json::array artifacts;
  };
  static ArtifactResponseContent _determine_artifact_response_content(const boost::json::object& artifact_dict,
                                                                      const ArtifactTracker& artifact_tracker,
                                                                      bool is_final_response);
  static boost::json::object _create_artifact_response(const a2a::TaskArtifactUpdateEvent& event, std::string content,
                                                       std::string task_state, boost::json::array response_artifacts,
                                                       bool is_final_response);
  static boost::json::object _extract_artifact_metadata(const a2a::TaskArtifactUpdateEvent& event,
                                                        std::string_view content, bool is_final_response);

  // The stream and the merged reply.
  // A new HTTP client with the options of `http_kwargs` (a remote agent may
  // think long between updates, so without a "timeout" a stretch without
  // progress may last 360 s) and an A2A client over it for the card.
  static std::pair<net::Client, a2a::A2AClient> _create_a2a_client(const a2a::AgentCard& agent_card,
                                                                   const boost::json::value& http_kwargs = nullptr);
  static aio::AsyncGenerator<boost::json::object> _stream_and_process_messages(a2a::AgentCard agent_card,
                                                                               StreamingRequest request,
                                                                               boost::json::object kwargs);
  static std::optional<boost::json::object> _process_stream_chunk(const a2a::Event& res_data,
                                                                  ArtifactTracker& artifact_tracker);
  static boost::json::value _normalize_metadata_enums(const boost::json::value& response);
  // Folds one chunk into the reply: the last chunk's values, and the
  // artifacts of every final chunk, each once. An error chunk gives a new
  // error record (and `stop` is set).
  static boost::json::object _merge_stream_chunk_into_final(const boost::json::object& chunk,
                                                            boost::json::object final_response, bool& stop);
  static std::pair<boost::json::object, std::optional<double>> _handle_chunk_metadata(
      const boost::json::object& chunk, boost::json::object final_response, std::optional<double> last_metadata_time);
  static boost::json::object _ensure_final_metadata_time(boost::json::object final_response,
                                                         std::optional<double> last_metadata_time);
};

}  // namespace tarn_agents
