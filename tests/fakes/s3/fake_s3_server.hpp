#pragma once
// A local S3 endpoint for tests that must see the exact requests: it keeps
// buckets and objects in memory, answers HEAD/PUT bucket, PUT/GET/HEAD/DELETE
// object and ListObjectsV2 (in pages of `page_size`), records every request,
// and checks each request's SigV4 signature with the secret it was given.
// Unlike some emulators it keeps metadata headers with "_" in their names.
//
//   fake_s3::FakeS3Server s3("user", "secret");
//   s3.start();
//   ... client at s3.endpoint() ...
//   EXPECT_EQ(s3.requests().back().method, "PUT");

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarn_agents/platform/net/server.hpp"

namespace fake_s3 {

namespace net = tarn_agents::net;

struct RecordedRequest {
  std::string method;
  std::string path;  // as sent, percent-encoded
  std::string query;
  net::Headers headers;
  std::string body;
  bool signature_valid = false;
};

struct StoredObject {
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> metadata;  // without "x-amz-meta-"
};

class FakeS3Server {
 public:
  FakeS3Server(std::string access_key, std::string secret_key, std::string region = "us-east-1");
  ~FakeS3Server();
  FakeS3Server(const FakeS3Server&) = delete;
  FakeS3Server& operator=(const FakeS3Server&) = delete;

  int start();
  void stop();
  // "127.0.0.1:<port>", as the object storage endpoint setting takes it.
  std::string endpoint() const;

  // Answers every request with this instead, when it returns one (errors,
  // broken bodies); the request is still recorded.
  void set_override(std::function<std::optional<net::ServerResponse>(const RecordedRequest&)> override);
  void set_page_size(std::size_t page_size);
  void add_bucket(const std::string& bucket);

  std::vector<RecordedRequest> requests() const;
  void clear_requests();
  std::optional<StoredObject> object(const std::string& bucket, const std::string& key) const;
  bool has_bucket(const std::string& bucket) const;

  struct State;  // shared with the request handlers

 private:
  std::shared_ptr<State> state_;
  net::Server server_;
};

// An S3 XML error body.
net::ServerResponse s3_error(int status, const std::string& code, const std::string& message,
                             const std::string& resource = "/");

}  // namespace fake_s3
