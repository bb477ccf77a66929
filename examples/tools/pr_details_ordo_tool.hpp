#pragma once
// GitHubPRDetailsTool ("github_prs_details"): details of given GitHub pull
// requests through the connector platform's "get_pull" endpoint, without
// their body texts. Built on BaseOrdoTool: a run probes the platform first
// and answers {"output": "ORDO Connector is unavailable."} when it cannot be
// reached.
//
//   auto tool = std::make_shared<GitHubPRDetailsTool>();   // needs ORDO_API_BASE_URL, ORDO_API_KEY
//   // model call: {"repository": "octo-org/hello-world", "pr_numbers": [1, 2]}
//   // result:     {"output": [{"number": 1, "title": ...}, {"number": 2, ...}]}

#include "tarn_agents/tools/base_ordo_tools.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace tarn_agents::examples::pr_details_ordo_tool {

// The argument schema "GitHubPRDetailsSchema": `repository` (text) and
// `pr_numbers` (at least one whole number), both required.
const boost::json::object& GitHubPRDetailsSchema();

class GitHubPRDetailsTool : public BaseOrdoTool {
 public:
  // Builds the connector from the platform settings: common::ValueError
  // "ORDO_API_BASE_URL and ORDO_API_KEY must be provided" without them.
  GitHubPRDetailsTool();
  explicit GitHubPRDetailsTool(std::shared_ptr<const ORDOConnector> connector);

 protected:
  // {"output": [the pull-request records, in the order of `pr_numbers`]};
  // common::ValueError for a repository with more than one "/".
  boost::json::value _get_data_ordo(const OrdoToolCall& call) override;
  // Drops "body", "body_html" and "body_text" from every record of "output".
  boost::json::value _format_response(boost::json::value data) override;
  // The pull request's record in a list, or an empty list when the platform
  // has none (its failure is logged).
  virtual boost::json::array _process_pr_number(std::int64_t pr_number, const std::string& owner,
                                                const std::string& repo);
  // ("owner", "name") of "owner/name"; a name alone takes the default owner.
  virtual std::pair<std::string, std::string> _resolve_repository(const std::string& repository);
};

}  // namespace tarn_agents::examples::pr_details_ordo_tool
