#pragma once
// ORDOConnector: runs one endpoint of the connector platform and gathers all
// of its pages into one result record, never raising for a failure of the
// fetch.
//
//   ORDOConnector connector(ORDO_API_BASE_URL(), ORDO_API_KEY());
//   json::object result = connector.execute_endpoint("github", "list_issues", {{"owner", "o"}, {"repo", "r"}});
//   if (result.contains("error")) ...;         // {"0": {}, "data": [], "meta": {}, "error": "..."}
//   for (const auto& issue : result.at("data").as_array()) ...;
//
// Pagination follows the response's "meta": by cursor ("has_next" and
// "forwards_cursor", sent back as "cursor") or by page number ("has_next",
// "page" counted up from the input's "page" or 1). The caller's input is
// never changed. Each page is one request of the platform client within
// `max_attempts` attempts; the pages are fetched one after another.
//
// A platform that keeps saying "has_next" without moving on ends the call
// with a failure record: a cursor it already gave, a page whose data is the
// previous page's again, or more than `max_pages` pages.
//
// Result on success, in this order: "0" (the last response's "0", {} when
// absent), "data", "meta" (the last response's "meta", {} when absent).
// A lone response without metadata gives its own data ({} when absent):
// how a single-object endpoint returns its record. Otherwise "data" is the
// list of every page's items (a page's list gives its items, any other
// datum one item; a record that is the only data gives that record), or,
// when no page held data, the response's own data ([] when absent). A last
// page that is empty or lacks metadata never drops the items gathered
// before it.

#include "tarn_agents/platform/ordo_connectors/connector.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents {

// Attempts per page request, unless the caller gives another number.
inline constexpr int MAX_ATTEMPTS = 3;
// Pages one call follows at most.
inline constexpr int MAX_PAGES = 1000;

class ORDOConnector {
 public:
  // common::ValueError "ORDO_API_BASE_URL and ORDO_API_KEY must be provided"
  // when either is absent or empty (no client is made); the platform
  // client's own common::ValueError for an address that is not http(s).
  ORDOConnector(const std::optional<std::string>& api_base_url, const std::optional<std::string>& api_key);

  // Blocking. Every failure of the fetch (transport, refusal, a body that is
  // not a record, pages that do not advance, a "page" that is not a number)
  // is logged and comes back as the failure record; data of pages fetched
  // before it is dropped.
  boost::json::object execute_endpoint(std::string_view action, std::string_view endpoint,
                                       const boost::json::object& input_, int max_attempts = MAX_ATTEMPTS,
                                       bool forwards_cursor = true, int max_pages = MAX_PAGES) const;

  // The platform client this handler owns.
  const ordo_connectors::OrdoConnector& ordo() const noexcept { return *ordo_; }

 private:
  struct Fetched;
  Fetched fetch_with_cursor_pagination(std::string_view action, std::string_view endpoint,
                                       const boost::json::object& input_, int max_attempts, int max_pages) const;
  Fetched fetch_with_page_pagination(std::string_view action, std::string_view endpoint,
                                     const boost::json::object& input_, int max_attempts, int max_pages) const;
  // One page: the platform's response, which must be a record.
  boost::json::object fetch_page(std::string_view action, std::string_view endpoint,
                                 const boost::json::object& input, int max_attempts) const;
  static boost::json::object format_response(const Fetched& fetched);

  std::shared_ptr<const ordo_connectors::OrdoConnector> ordo_;
};

}  // namespace tarn_agents
