#include "fakes/connector_platform/sample_data.hpp"

#include <boost/json/parse.hpp>

namespace fake_connector_platform {

namespace json = boost::json;

namespace {

std::string text_at(const json::object& input, std::string_view key) {
  const json::value* value = input.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

Answer pull_request(const json::object& input) {
  const json::value* number = input.if_contains("pull_number");
  if (!number || !number->is_int64()) return Answer::error(422, "pull_number must be a whole number");
  static const std::map<std::int64_t, std::pair<std::string, std::string>> pulls = {
      {1, {"Add README", "closed"}},
      {2, {"Fix typo in docs", "open"}},
      {1000, {"Speed up the parser", "merged"}},
      {1500, {"Drop the legacy exporter", "open"}}};
  auto it = pulls.find(number->get_int64());
  if (it == pulls.end()) return Answer::error(404, "pull request not found");
  const std::string owner = text_at(input, "owner");
  const std::string repo = text_at(input, "repo");
  json::object pull{{"number", it->first},
                    {"title", it->second.first},
                    {"state", it->second.second},
                    {"user", json::object{{"login", "mona"}}},
                    {"html_url", "https://github.com/" + owner + "/" + repo + "/pull/" + std::to_string(it->first)},
                    {"body", "Long description of #" + std::to_string(it->first)},
                    {"body_html", "<p>Long description</p>"},
                    {"body_text", "Long description"},
                    {"additions", 120},
                    {"deletions", 30}};
  return Answer::json(json::object{{"data", std::move(pull)}, {"meta", json::object{{"has_next", false}}}});
}

Answer projects(const json::object& input) {
  const std::string organization = text_at(input, "organization");
  json::array data{json::object{{"id", 1}, {"name", "Roadmap"}, {"owner", organization}},
                   json::object{{"id", 2}, {"name", "Triage"}, {"owner", organization}}};
  return Answer::json(json::object{{"data", std::move(data)}, {"meta", json::object{{"has_next", false}}}});
}

// Seven issues, three a page; the cursor names the first index of the page.
Answer issues_by_cursor(const json::object& input) {
  constexpr int TOTAL = 7;
  constexpr int PAGE = 3;
  int start = 0;
  if (const json::value* cursor = input.if_contains("cursor"); cursor && cursor->is_string()) {
    const std::string text(cursor->get_string());
    if (text.rfind("c", 0) != 0) return Answer::error(400, "unknown cursor");
    start = std::stoi(text.substr(1));
  }
  json::array data;
  for (int i = start; i < std::min(TOTAL, start + PAGE); ++i) {
    data.push_back(json::object{{"number", i + 1}, {"title", "Issue " + std::to_string(i + 1)}});
  }
  const bool more = start + PAGE < TOTAL;
  json::object meta{{"has_next", more}};
  if (more) meta["forwards_cursor"] = "c" + std::to_string(start + PAGE);
  return Answer::json(json::object{{"data", std::move(data)}, {"meta", std::move(meta)}, {"0", json::object{{"total", TOTAL}}}});
}

// Five commits, two a page, pages counted from 1.
Answer commits_by_page(const json::object& input) {
  constexpr int TOTAL = 5;
  constexpr int PAGE = 2;
  int page = 1;
  if (const json::value* given = input.if_contains("page"); given && given->is_int64()) page = static_cast<int>(given->get_int64());
  json::array data;
  for (int i = (page - 1) * PAGE; i < std::min(TOTAL, page * PAGE); ++i) {
    data.push_back(json::object{{"sha", "c0ffee" + std::to_string(i)}});
  }
  return Answer::json(json::object{{"data", std::move(data)}, {"meta", json::object{{"has_next", page * PAGE < TOTAL}}}});
}

Answer tweets(const json::object& input) {
  const std::string query = text_at(input, "query");
  std::int64_t limit = 10;
  if (const json::value* given = input.if_contains("max_results"); given && given->is_int64()) limit = given->get_int64();
  json::array data;
  for (std::int64_t i = 0; i < std::min<std::int64_t>(limit, 5); ++i) {
    data.push_back(json::object{{"id", std::to_string(1700 + i)},
                                {"text", "Update " + std::to_string(i + 1) + " on " + query},
                                {"author", "newsdesk"}});
  }
  const auto count = data.size();
  return Answer::json(json::object{{"data", std::move(data)}, {"meta", json::object{{"result_count", count}}}});
}

Answer users(const json::object& input) {
  json::array data;
  if (const json::value* names = input.if_contains("usernames"); names && names->is_array()) {
    for (const auto& name : names->get_array()) {
      if (name.is_string()) data.push_back(json::object{{"username", name}, {"followers", 42}});
    }
  }
  return Answer::json(json::object{{"data", std::move(data)}});
}

}  // namespace

std::vector<std::string> sample_modules() { return {"github", "twitter", "google", "google_drive", "google_mail"}; }

std::map<std::string, json::array> sample_tools() {
  return {{"twitter", json::parse(R"([
    {"name": "tweet_search", "description": "Search recent tweets about a topic.", "endpoint": "tweet_search",
     "parameters": {"type": "object", "properties": {
        "query": {"type": "string", "description": "What to search for"},
        "max_results": {"type": "integer", "description": "How many tweets to return"}},
      "required": ["query"]}},
    {"name": "get_users", "description": "Look up Twitter users by name.", "endpoint": "get_users",
     "parameters": {"type": "object", "properties": {
        "usernames": {"type": "array", "items": {"type": "string"}}}, "required": ["usernames"]}}
  ])").as_array()}};
}

std::map<std::pair<std::string, std::string>, Endpoint> sample_endpoints() {
  return {{{"github", "get_pull"}, pull_request},
          {{"github", "list_projects"}, projects},
          {{"github", "list_issues"}, issues_by_cursor},
          {{"github", "list_commits"}, commits_by_page},
          {{"twitter", "tweet_search"}, tweets},
          {{"twitter", "get_users"}, users}};
}

}  // namespace fake_connector_platform
