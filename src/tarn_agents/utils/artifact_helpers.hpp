#pragma once
// Artifact helpers for tools: build artifact payloads from raw data (MIME
// type inferred from the name, text or bytes base64-encoded by fixed rules,
// validated through Artifact), and wrap them in the two forms the tool node
// accepts: a state-update Command ("result", "artifacts", "metadata"?) and
// the older artifact response map ("result", "artifacts").
//
//   return create_artifact_command("Chart ready", ArtifactBytes{png}, "chart.png");
//
// The operations marked deprecated still work; each call first reports a
// deprecation naming its replacement.

#include "tarn_agents/platform/chat/command.hpp"
#include "tarn_agents/artifacts/artifact.hpp"

#include <boost/json/value.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarn_agents {

// Raw bytes, told apart from text: text of a binary MIME type is taken to be
// base64 already, bytes are encoded.
struct ArtifactBytes {
  std::string bytes;
};

using ArtifactData = std::variant<std::string, ArtifactBytes>;

class ArtifactHandler {
 public:
  ArtifactHandler() = default;

  // A single-artifact record {"result", "artifact": payload}. With
  // deduplication on, the same data, name and MIME type give back the first
  // payload with the result "Using cached artifact: <name>".
  boost::json::object create_artifact(const std::string& result, const ArtifactData& data,
                                      const std::string& artifact_name, const std::string& artifact_description = "",
                                      const std::optional<std::string>& mime_type = std::nullopt,
                                      bool enable_deduplication = true);
  // Deprecated: create_artifact handles both.
  boost::json::object create_file_artifact(const std::string& result, const ArtifactData& artifact_data,
                                           const std::string& artifact_name,
                                           const std::string& artifact_description = "",
                                           const std::optional<std::string>& mime_type = std::nullopt,
                                           bool enable_deduplication = true);
  boost::json::object create_text_artifact(const std::string& result, const std::string& artifact_text,
                                           const std::string& artifact_name,
                                           const std::string& artifact_description = "",
                                           const std::optional<std::string>& mime_type = std::nullopt,
                                           bool enable_deduplication = true);

  static std::string create_error_response(const std::string& error_message);

  void clear_cache() { _artifact_cache.clear(); }
  std::size_t get_cache_size() const noexcept { return _artifact_cache.size(); }

  // SHA-256 hex of "<base64 data>:<name>:<mime type>".
  static std::string generate_artifact_hash(const std::string& artifact_data, const std::string& name,
                                            const std::string& mime_type);

 protected:
  // The given MIME type when non-empty, else the one of the name's extension.
  static std::string _infer_mime_type(const std::string& artifact_name,
                                      const std::optional<std::string>& override_mime_type);
  // "text/..." and "application/json" are text-like.
  static bool _is_text_mime(std::string_view mime);
  static std::string _encode_to_base64(const ArtifactData& data, bool treat_as_text);
  // The validated payload (common::ValidationError for data that is not base64).
  static boost::json::object _build_artifact_payload(const std::string& b64_data, const std::string& name,
                                                     const std::string& description, const std::string& mime);

 private:
  std::map<std::string, boost::json::object> _artifact_cache;
};

// Deprecated: use create_artifact_command.
boost::json::object create_artifact_response(const std::string& result, const ArtifactData& artifact_data,
                                             const std::string& artifact_name,
                                             const std::string& artifact_description = "",
                                             const std::optional<std::string>& mime_type = std::nullopt);
boost::json::object create_text_artifact_response(const std::string& result, const std::string& artifact_text,
                                                  const std::string& artifact_name,
                                                  const std::string& artifact_description = "",
                                                  const std::optional<std::string>& mime_type = std::nullopt);
boost::json::object create_multiple_artifacts_response(const std::string& result, boost::json::array artifacts);

chat::Command create_artifact_command(const std::string& result, const ArtifactData& artifact_data,
                                      const std::string& artifact_name, const std::string& artifact_description = "",
                                      const std::optional<std::string>& mime_type = std::nullopt,
                                      const std::optional<boost::json::object>& metadata_update = std::nullopt);

// An item is an Artifact or a map that validates as one; any other value is a
// common::TypeError, a map that does not validate a common::ValueError
// "Invalid artifact dict: ...", and no items a common::ValueError.
using ArtifactItem = std::variant<Artifact, boost::json::value>;
chat::Command create_multiple_artifacts_command(
    const std::string& result, const std::optional<std::vector<ArtifactItem>>& artifacts = std::nullopt,
    const std::optional<boost::json::object>& metadata_update = std::nullopt);

std::string create_error_response(const std::string& error_message);

// The answer text and the artifact payloads of a sub-agent's run result.
std::pair<std::string, boost::json::array> extract_artifacts_from_agent_response(const boost::json::value& result);

// "[agent] result" (or the result alone without a name) with the artifacts,
// when there are any, as a state-update Command.
chat::Command create_delegation_response_with_artifacts(const std::string& result, const boost::json::array& artifacts,
                                                        const std::string& agent_name = "");

}  // namespace tarn_agents
