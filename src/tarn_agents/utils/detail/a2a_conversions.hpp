#pragma once
// The conversions of the A2A connector (see a2a_connector.hpp): the request
// records it sends, and the uniform response records (plain maps) it makes of
// the task status updates, tasks, messages and artifact updates a remote
// agent streams back, and their fold into one merged reply.

#include "tarn_agents/utils/a2a_connector.hpp"
#include "tarn_agents/utils/metadata_time_tracker.hpp"

#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/a2a/events.hpp"
#include "tarn_agents/platform/a2a/params.hpp"
#include "tarn_agents/platform/aio/generator.hpp"

#include <boost/json/value.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarn_agents {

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

namespace a2a_conversions {

// Request and response records.
// The request message map: {"message": {"role", "parts", "messageId",
// "taskId"?, "contextId"?}}.
boost::json::object create_message_payload(const A2AMessage& message,
                                                   const std::optional<std::string>& task_id = std::nullopt,
                                                   const std::optional<std::string>& context_id = std::nullopt);
StreamingRequest create_streaming_request(const A2AMessage& message, const boost::json::object& kwargs);
ArtifactTracker create_artifact_tracker();
boost::json::object create_error_response(std::string_view error_type, std::string_view message);

// Status updates, tasks and messages.
std::optional<boost::json::object> handle_task_state_update(const a2a::TaskStatusUpdateEvent& event);
boost::json::object detect_tool_processing_in_status(const a2a::TaskStatusUpdateEvent& event);
boost::json::object create_tool_processing_result(const boost::json::array& tool_names,
                                                          std::string status_message,
                                                          boost::json::object metadata);
boost::json::object create_tool_processing_response(const a2a::TaskStatusUpdateEvent& event,
                                                            const boost::json::object& tool_detection);
std::vector<std::string> extract_status_message_texts(const a2a::TaskStatusUpdateEvent& event);
bool should_filter_completion_message(const a2a::TaskStatusUpdateEvent& event,
                                              const std::vector<std::string>& extracted_texts);
boost::json::object create_status_response(const a2a::TaskStatusUpdateEvent& event,
                                                   const std::vector<std::string>& extracted_texts);
std::optional<boost::json::object> extract_custom_metadata_from_status_message(
    const a2a::TaskStatusUpdateEvent& event);
std::optional<boost::json::object> process_task_object(const a2a::Task& res_data,
                                                               const boost::json::array& collected_artifacts);
std::vector<std::string> extract_text_content(const a2a::Task& res_data);
std::vector<std::string> extract_text_content(const a2a::Message& res_data);
boost::json::array convert_and_merge_task_artifacts(const a2a::Task& res_data,
                                                            const boost::json::array& collected_artifacts);
bool is_task_final_state(a2a::TaskState state);
boost::json::object create_task_response(const a2a::Task& res_data, std::string content,
                                                 boost::json::array all_artifacts, bool is_final);
std::optional<boost::json::object> process_message_object(const a2a::Message& res_data);
boost::json::object extract_task_info(const a2a::Task& res_data);
boost::json::object extract_task_info(const a2a::Message& res_data);

// Artifact updates.
std::optional<boost::json::object> handle_artifact_update_event(const a2a::TaskArtifactUpdateEvent& event,
                                                                        ArtifactTracker& artifact_tracker);
std::optional<boost::json::object> handle_artifact_update(const a2a::TaskArtifactUpdateEvent& event);
boost::json::object create_base_artifact_response(const a2a::TaskArtifactUpdateEvent& event);
// The record completed as a text artifact: the texts joined by line breaks.
boost::json::object create_text_artifact_response(boost::json::object artifact_response,
                                                          const std::vector<std::string>& texts);
// The record completed from the first file part; nothing without one.
std::optional<boost::json::object> create_file_artifact_response(const a2a::TaskArtifactUpdateEvent& event,
                                                                         boost::json::object artifact_response);
// Fills the record's "content" and its "file_data" or "file_uri".
void extract_file_content(const a2a::FileContent& file_info, boost::json::object& artifact_response);
// `appended`: the update extends the artifact's text (A2A `append`).
bool process_artifact_collection(const boost::json::object& artifact_dict, ArtifactTracker& artifact_tracker,
                                         bool is_final_response, bool appended = false);
std::string create_artifact_hash(const boost::json::object& artifact_response);
ArtifactInfo create_artifact_info(const boost::json::object& artifact_dict,
                                          const std::optional<std::string>& artifact_name);
struct ArtifactResponseContent {
  std::string content;
  std::string task_state;
  boost::json::array artifacts;
};
ArtifactResponseContent determine_artifact_response_content(const boost::json::object& artifact_dict,
                                                                    const ArtifactTracker& artifact_tracker,
                                                                    bool is_final_response);
boost::json::object create_artifact_response(const a2a::TaskArtifactUpdateEvent& event, std::string content,
                                                     std::string task_state, boost::json::array response_artifacts,
                                                     bool is_final_response);
boost::json::object extract_artifact_metadata(const a2a::TaskArtifactUpdateEvent& event,
                                                      std::string_view content, bool is_final_response);

// The stream and the merged reply.
// A new HTTP client with the options of `http_kwargs` (a remote agent may
// think long between updates, so without a "timeout" a stretch without
// progress may last 360 s) and an A2A client over it for the card.
std::pair<net::Client, a2a::A2AClient> create_a2a_client(const a2a::AgentCard& agent_card,
                                                                 const boost::json::value& http_kwargs = nullptr);
aio::AsyncGenerator<boost::json::object> stream_and_process_messages(a2a::AgentCard agent_card,
                                                                             StreamingRequest request,
                                                                             boost::json::object kwargs);
std::optional<boost::json::object> process_stream_chunk(const a2a::Event& res_data,
                                                                ArtifactTracker& artifact_tracker);
boost::json::value normalize_metadata_enums(const boost::json::value& response);
// Folds one chunk into the reply: the last chunk's values, and the
// artifacts of every final chunk, each once. An error chunk gives a new
// error record (and `stop` is set).
boost::json::object merge_stream_chunk_into_final(const boost::json::object& chunk,
                                                          boost::json::object final_response, bool& stop);
std::pair<boost::json::object, std::optional<double>> handle_chunk_metadata(
    const boost::json::object& chunk, boost::json::object final_response, std::optional<double> last_metadata_time);
boost::json::object ensure_final_metadata_time(boost::json::object final_response,
                                                       std::optional<double> last_metadata_time);

}  // namespace a2a_conversions
}  // namespace tarn_agents
