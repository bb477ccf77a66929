#pragma once
// The sample applications of the fake connector platform.
//
//   github  get_pull       one pull request ({"owner", "repo", "pull_number"}) as a
//                          record with its body texts, "meta" {"has_next": false};
//                          numbers other than 1, 2, 1000 and 1500 are 404
//           list_projects  the projects of any "organization" (two)
//           list_issues    seven issues, three a page, by cursor ("cursor")
//           list_commits   five commits, two a page, by page number ("page")
//   twitter tools          "tweet_search" and "get_users"
//           tweet_search   tweets for "query", at most "max_results" (default 10)
//           get_users      a user record per name in "usernames"

#include "fakes/connector_platform/fake_connector_platform.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fake_connector_platform {

std::vector<std::string> sample_modules();
std::map<std::string, boost::json::array> sample_tools();
std::map<std::pair<std::string, std::string>, Endpoint> sample_endpoints();

}  // namespace fake_connector_platform
