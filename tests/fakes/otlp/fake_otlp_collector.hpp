#pragma once
// A local OpenTelemetry collector on the OTLP/HTTP wire, JSON encoding:
//
//   POST /v1/traces   Content-Type: application/json, an ExportTraceServiceRequest
//        -> 200 {"partialSuccess": {}}
//
// A protobuf body is 415 (only JSON is served), a body that is not a valid
// request (no "resourceSpans", a span without a 32-hex trace id, a 16-hex
// span id, a name or its times) 400. The spans received are kept, each
// with the service name of its resource, for the test to read.
//
//   fake_otlp::FakeOtlpCollector collector;
//   collector.start();
//   setenv("OTEL_EXPORTER_OTLP_ENDPOINT", collector.base_url().c_str(), 1);

#include "tarn_agents/platform/net/server.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace fake_otlp {

struct ReceivedSpan {
  std::string service_name;
  std::string trace_id;
  std::string span_id;
  std::string parent_span_id;  // empty for a root
  std::string name;
  int kind = 0;
  boost::json::object attributes;  // key -> plain value (the typed wrapper removed)
  int status_code = 0;
};

// The spans of an export request; std::invalid_argument naming what is wrong.
std::vector<ReceivedSpan> parse_export_request(const boost::json::value& body);

struct CollectorState;

class FakeOtlpCollector {
 public:
  explicit FakeOtlpCollector(std::string host = "127.0.0.1", int port = 0);
  ~FakeOtlpCollector();
  FakeOtlpCollector(const FakeOtlpCollector&) = delete;
  FakeOtlpCollector& operator=(const FakeOtlpCollector&) = delete;

  int start();
  void stop();
  int port() const;
  std::string base_url() const;  // "http://host:port"
  std::string traces_url() const;  // base_url() + "/v1/traces"

  std::vector<ReceivedSpan> spans() const;
  std::size_t requests() const;
  bool wait_for_spans(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::shared_ptr<CollectorState> state_;
  tarn_agents::net::Server server_;
  std::string host_;
};

}  // namespace fake_otlp
