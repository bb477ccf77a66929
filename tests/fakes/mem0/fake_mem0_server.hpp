#pragma once
// A local mem0 memory service on the hosted service's wire, as its official
// clients speak it:
//
//   GET  /v1/ping/             {"status": "ok", "org_id", "project_id", "user_email"}
//   POST /v3/memories/add/     {"messages": [{"role", "content"}...], "user_id": "u"}
//        -> [{"id", "event": "ADD", "data": {"memory"}}] for each user message kept
//   POST /v3/memories/search/  {"query": "q", "filters": {"user_id": "u"}, "top_k": 5}
//        -> {"results": [{"id", "memory", "user_id", "score", ...}]}
//
// Every request needs "Authorization: Token <key>" (any key, or the one
// given), else 401 {"detail": ...}. A bad body is 400 {"error": ...}. The
// service keeps the content of each user message as one memory of the
// user id and finds memories by the words they share with the query (see
// keyword_store.hpp). Every request is recorded; the next answers can be
// made to fail.
//
//   fake_mem0::FakeMem0Server service;
//   service.start();
//   setenv("MEM0_BASE_URL", service.base_url().c_str(), 1);

#include "fakes/mem0/keyword_store.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fake_mem0 {

struct RecordedRequest {
  std::string method;
  std::string path;
  tarn_agents::net::Headers headers;
  boost::json::value body;  // null when the body was not JSON
};

// An answer given instead of the service's own, once, to the next request
// on `path` (every path when empty).
struct ScriptedFailure {
  std::string path;
  int status = 500;
  std::string body = R"({"detail": "Internal server error"})";
  std::string content_type = "application/json";
};

struct ServiceState;

class FakeMem0Server {
 public:
  // With `api_key`, only "Token <api_key>" is accepted.
  explicit FakeMem0Server(std::optional<std::string> api_key = std::nullopt, std::string host = "127.0.0.1",
                          int port = 0);
  ~FakeMem0Server();
  FakeMem0Server(const FakeMem0Server&) = delete;
  FakeMem0Server& operator=(const FakeMem0Server&) = delete;

  int start();
  void stop();
  void wait();

  int port() const;
  // "http://<host>:<port>", the host clients are given.
  std::string base_url() const;

  void fail_next(ScriptedFailure failure);
  std::vector<RecordedRequest> requests() const;
  // The requests on `path`, in order.
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  std::vector<StoredMemory> memories_of(const std::string& user_id) const;

 private:
  std::shared_ptr<ServiceState> state_;
  tarn_agents::net::Server server_;
  std::string host_;
};

}  // namespace fake_mem0
