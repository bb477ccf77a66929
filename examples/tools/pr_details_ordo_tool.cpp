#include "examples/tools/pr_details_ordo_tool.hpp"

#include "tarn_agents/tools/constants.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <boost/json/parse.hpp>

namespace tarn_agents::examples::pr_details_ordo_tool {

namespace json = boost::json;

namespace {

logkit::Logger& logger() {
  static logkit::Logger& instance = logkit::get_logger("tarn_agents.examples.tools.pr_details_ordo_tool");
  return instance;
}

constexpr const char* NAME = "github_prs_details";
constexpr const char* DESCRIPTION = "Retrieve detailed information about specific GitHub pull requests.";
constexpr int GET_PULL_ATTEMPTS = 3;

}  // namespace

const json::object& GitHubPRDetailsSchema() {
  static const json::object schema = json::parse(R"json({
      "description": "Schema for retrieving details of specific GitHub Pull Requests.",
      "properties": {
        "repository": {"description": "Repository in 'owner/name' format (e.g., 'owner/repo')",
                       "title": "Repository", "type": "string"},
        "pr_numbers": {"description": "List of specific pull request numbers to retrieve",
                       "items": {"type": "integer"}, "minItems": 1, "title": "Pr Numbers", "type": "array"}},
      "required": ["repository", "pr_numbers"], "title": "GitHubPRDetailsSchema", "type": "object"})json")
                                         .as_object();
  return schema;
}

GitHubPRDetailsTool::GitHubPRDetailsTool() : BaseOrdoTool(NAME, DESCRIPTION, GitHubPRDetailsSchema()) {}

GitHubPRDetailsTool::GitHubPRDetailsTool(std::shared_ptr<const ORDOConnector> connector)
    : BaseOrdoTool(NAME, DESCRIPTION, GitHubPRDetailsSchema(), std::move(connector)) {}

json::value GitHubPRDetailsTool::_get_data_ordo(const OrdoToolCall& call) {
  const json::value* numbers = call.kwargs.if_contains("pr_numbers");
  const json::value* repository = call.kwargs.if_contains("repository");
  auto [owner, repo] = _resolve_repository(repository && repository->is_string()
                                               ? std::string(repository->get_string())
                                               : std::string());
  json::array pulls;
  if (numbers && numbers->is_array()) {
    for (const auto& number : numbers->get_array()) {
      if (!number.is_int64()) continue;  // the argument schema admits whole numbers only
      for (auto& pull : _process_pr_number(number.get_int64(), owner, repo)) pulls.push_back(std::move(pull));
    }
  }
  return json::object{{"output", std::move(pulls)}};
}

json::array GitHubPRDetailsTool::_process_pr_number(std::int64_t pr_number, const std::string& owner,
                                                    const std::string& repo) {
  try {
    const std::string_view action = enum_value(Action::GITHUB);
    const std::string_view endpoint = ActionEndpointMap::MAP.at(Action::GITHUB).value_of("GET_PULL");
    json::object input{{"owner", owner}, {"repo", repo}, {"pull_number", pr_number}};
    json::object result = _ordo_connector->execute_endpoint(action, endpoint, input, GET_PULL_ATTEMPTS);
    const json::value* data = result.if_contains("data");
    if (!data || !common::is_truthy(*data)) return {};
    return json::array{*data};
  } catch (const std::exception& e) {
    logger().error("Error retrieving PR #" + std::to_string(pr_number) + " from " + owner + "/" + repo + ": " +
                       e.what(),
                   {.exc_info = true});
    return {};
  }
}

std::pair<std::string, std::string> GitHubPRDetailsTool::_resolve_repository(const std::string& repository) {
  const auto slash = repository.find('/');
  if (slash == std::string::npos) return {std::string(PROBE_ORGANIZATION), repository};
  if (repository.find('/', slash + 1) != std::string::npos) {
    throw common::ValueError("too many values to unpack (expected 2): repository '" + repository +
                             "' must be in 'owner/name' format");
  }
  return {repository.substr(0, slash), repository.substr(slash + 1)};
}

json::value GitHubPRDetailsTool::_format_response(json::value data) {
  if (!data.is_object()) return data;
  json::value* output = data.get_object().if_contains("output");
  if (!output || !output->is_array()) return data;
  for (auto& item : output->get_array()) {
    if (!item.is_object()) continue;
    for (const char* key : {"body", "body_html", "body_text"}) item.get_object().erase(key);
  }
  return data;
}

}  // namespace tarn_agents::examples::pr_details_ordo_tool
