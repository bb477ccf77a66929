#pragma once
// A local connector platform on the client's wire (docs/connector_platform.md):
//
//   GET  /v1/modules                          {"modules": [...]}
//   POST /v1/apps/{app}/endpoints/{endpoint}  {"input": {...}} -> the endpoint's answer
//   GET  /v1/apps/{app}/tools                 {"tools": [...]}
//
// Every request needs "Authorization: Bearer <key>" (any key, or the one
// given), else 401. It starts with the sample applications of
// sample_data.hpp: GitHub pull requests (a single-object endpoint), a project
// listing, issues paged by cursor, commits paged by page number, and Twitter
// tools. Tests replace endpoints, tool lists and module lists, queue one-off
// answers, and read what was asked.
//
//   fake_connector_platform::FakeConnectorPlatform platform("key");
//   platform.start();
//   platform.fail_next("github", "get_pull", 2);   // two 503s, then the real answer

#include "tarn_agents/platform/net/server.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fake_connector_platform {

struct RecordedRequest {
  std::string method;
  std::string path;  // decoded
  tarn_agents::net::Headers headers;
  boost::json::value body;  // null when the body was not JSON
};

// One answer: a JSON body, or a raw body when `raw` is set.
struct Answer {
  int status = 200;
  boost::json::value body;
  std::optional<std::string> raw;
  std::string content_type = "application/json";

  static Answer json(boost::json::value body, int status = 200) { return Answer{status, std::move(body), {}, {}}; }
  static Answer text(std::string raw, int status = 200, std::string content_type = "text/plain") {
    return Answer{status, nullptr, std::move(raw), std::move(content_type)};
  }
  static Answer error(int status, const std::string& message) {
    return json(boost::json::object{{"error", boost::json::object{{"message", message}}}}, status);
  }
};

// An endpoint: the answer to one request's input.
using Endpoint = std::function<Answer(const boost::json::object& input)>;

struct PlatformState;

class FakeConnectorPlatform {
 public:
  explicit FakeConnectorPlatform(std::optional<std::string> api_key = std::nullopt, std::string host = "127.0.0.1",
                                 int port = 0);
  ~FakeConnectorPlatform();
  FakeConnectorPlatform(const FakeConnectorPlatform&) = delete;
  FakeConnectorPlatform& operator=(const FakeConnectorPlatform&) = delete;

  int start();
  void stop();
  void wait();
  int port() const;
  // "http://<host>:<port>", what clients are given as ORDO_API_BASE_URL.
  std::string base_url() const;

  // Back to the sample applications, with nothing queued and nothing recorded.
  void reset();

  void set_modules(std::vector<std::string> modules);
  // Given once, in order, before the module list is answered again.
  void answer_modules_next(Answer answer);
  void set_tools(const std::string& app, boost::json::array tools);
  void answer_tools_next(const std::string& app, Answer answer);
  void set_endpoint(const std::string& app, const std::string& endpoint, Endpoint handler);
  // The next `count` calls of the endpoint answer `status` instead.
  void fail_next(const std::string& app, const std::string& endpoint, int count, int status = 503);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  // The inputs of the calls of one endpoint, in order.
  std::vector<boost::json::object> inputs_of(const std::string& app, const std::string& endpoint) const;

 private:
  std::shared_ptr<PlatformState> state_;
  tarn_agents::net::Server server_;
  std::string host_;
};

}  // namespace fake_connector_platform
