#include "tarn_agents/tools/ordo_connector.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <boost/json/serialize.hpp>

#include <set>

namespace tarn_agents {

namespace json = boost::json;

namespace {

logkit::Logger& logger() {
  static logkit::Logger& instance = logkit::get_logger("tarn_agents.tools.ordo_connector");
  return instance;
}

bool present(const std::optional<std::string>& setting) { return setting && !setting->empty(); }

const json::value* entry(const json::object& record, std::string_view key) { return record.if_contains(key); }

// The response's "meta" as a record; none when absent or empty.
const json::object* pagination_meta(const json::object& response) {
  const json::value* meta = entry(response, "meta");
  if (!meta || !common::is_truthy(*meta)) return nullptr;
  if (!meta->is_object()) {
    throw common::TypeError("the platform answered \"meta\" as " + common::py_type_name(*meta) + ", not a record");
  }
  return &meta->get_object();
}

bool has_next(const json::object& meta) {
  const json::value* flag = meta.if_contains("has_next");
  return flag && common::is_truthy(*flag);
}

json::value next_page_number(const json::value& page) {
  if (page.is_int64()) return page.get_int64() + 1;
  if (page.is_uint64()) return page.get_uint64() + 1;
  if (page.is_double()) return page.get_double() + 1;
  throw common::TypeError("\"page\" must be a number, got " + common::py_type_name(page));
}

}  // namespace

struct ORDOConnector::Fetched {
  json::object last;
  int pages = 0;  // responses received
  json::array collected;
  std::size_t data_pages = 0;
  std::optional<json::value> only_datum;  // the datum of the one page that held data

  // Appends a page's data: a list's items, any other datum as one item.
  void append(const json::value& data) {
    ++data_pages;
    only_datum = data_pages == 1 ? std::optional<json::value>(data) : std::nullopt;
    if (data.is_array()) {
      for (const auto& item : data.get_array()) collected.push_back(item);
    } else {
      collected.push_back(data);
    }
  }
};

ORDOConnector::ORDOConnector(const std::optional<std::string>& api_base_url,
                             const std::optional<std::string>& api_key) {
  if (!present(api_base_url) || !present(api_key)) {
    throw common::ValueError("ORDO_API_BASE_URL and ORDO_API_KEY must be provided");
  }
  ordo_ = std::make_shared<const ordo_connectors::OrdoConnector>(*api_base_url, *api_key);
}

json::object ORDOConnector::execute_endpoint(std::string_view action, std::string_view endpoint,
                                             const json::object& input_, int max_attempts, bool forwards_cursor,
                                             int max_pages) const {
  logger().info("Executing endpoint: " + std::string(endpoint));
  std::string error;
  try {
    Fetched fetched = forwards_cursor ? fetch_with_cursor_pagination(action, endpoint, input_, max_attempts, max_pages)
                                      : fetch_with_page_pagination(action, endpoint, input_, max_attempts, max_pages);
    return format_response(fetched);
  } catch (...) {
    error = common::exception_message(std::current_exception());
  }
  logger().error("Error fetching data from " + std::string(endpoint) + ": " + error);
  return json::object{{"0", json::object{}}, {"data", json::array{}}, {"meta", json::object{}}, {"error", error}};
}

json::object ORDOConnector::fetch_page(std::string_view action, std::string_view endpoint, const json::object& input,
                                       int max_attempts) const {
  auto [response, exchange] = ordo_->execute(action, endpoint, max_attempts, input);
  (void)exchange;
  if (!response.is_object()) {
    throw common::TypeError("the platform answered " + common::py_type_name(response) + " instead of a record");
  }
  return std::move(response.get_object());
}

ORDOConnector::Fetched ORDOConnector::fetch_with_cursor_pagination(std::string_view action, std::string_view endpoint,
                                                                   const json::object& input_, int max_attempts,
                                                                   int max_pages) const {
  Fetched fetched;
  json::object input = input_;
  std::set<std::string> cursors_seen;
  if (const json::value* start = input.if_contains("cursor")) cursors_seen.insert(json::serialize(*start));
  for (int page = 1;; ++page) {
    fetched.last = fetch_page(action, endpoint, input, max_attempts);
    ++fetched.pages;
    const json::value* data = entry(fetched.last, "data");
    if (!data || !common::is_truthy(*data)) break;
    fetched.append(*data);
    const json::object* meta = pagination_meta(fetched.last);
    if (!meta || !has_next(*meta) || !meta->contains("forwards_cursor")) break;
    const json::value& cursor = meta->at("forwards_cursor");
    if (!cursors_seen.insert(json::serialize(cursor)).second) {
      throw common::RuntimeError("pagination does not advance: page " + std::to_string(page) +
                                 " gave the cursor " + common::py_repr(cursor) + " again");
    }
    if (page >= max_pages) {
      throw common::RuntimeError("pagination stopped after " + std::to_string(max_pages) +
                                 " pages: the platform still reports more");
    }
    input["cursor"] = cursor;
  }
  return fetched;
}

ORDOConnector::Fetched ORDOConnector::fetch_with_page_pagination(std::string_view action, std::string_view endpoint,
                                                                 const json::object& input_, int max_attempts,
                                                                 int max_pages) const {
  Fetched fetched;
  json::object input = input_;
  json::value page_number = input.contains("page") ? input.at("page") : json::value(1);
  std::optional<json::value> previous_data;
  for (int page = 1;; ++page) {
    fetched.last = fetch_page(action, endpoint, input, max_attempts);
    ++fetched.pages;
    const json::value* data = entry(fetched.last, "data");
    if (!data || !common::is_truthy(*data)) break;
    if (previous_data && *previous_data == *data) {
      throw common::RuntimeError("pagination does not advance: page " + std::to_string(page) +
                                 " holds the same data as the page before");
    }
    fetched.append(*data);
    previous_data = *data;
    const json::object* meta = pagination_meta(fetched.last);
    if (!meta || !has_next(*meta)) break;
    if (page >= max_pages) {
      throw common::RuntimeError("pagination stopped after " + std::to_string(max_pages) +
                                 " pages: the platform still reports more");
    }
    page_number = next_page_number(page_number);
    input["page"] = page_number;
  }
  return fetched;
}

json::object ORDOConnector::format_response(const Fetched& fetched) {
  const json::object& response = fetched.last;
  auto entry_or = [&](std::string_view key, json::value fallback) {
    const json::value* value = entry(response, key);
    return value ? *value : fallback;
  };
  json::object result;
  result["0"] = entry_or("0", json::object{});
  const json::value* meta = entry(response, "meta");
  const bool has_meta = meta && common::is_truthy(*meta);
  if (!has_meta && fetched.pages == 1) {
    result["data"] = entry_or("data", json::object{});
  } else if (fetched.only_datum && !fetched.only_datum->is_array()) {
    result["data"] = *fetched.only_datum;
  } else if (!fetched.collected.empty()) {
    result["data"] = fetched.collected;
  } else {
    result["data"] = entry_or("data", json::array{});
  }
  result["meta"] = entry_or("meta", json::object{});
  return result;
}

}  // namespace tarn_agents
