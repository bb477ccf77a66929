#include "fakes/s3/fake_s3_server.hpp"

#include <algorithm>

#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/sigv4.hpp"

namespace fake_s3 {

namespace sigv4 = tarn_agents::common::sigv4;

struct FakeS3Server::State {
  sigv4::SigningScope scope;
  mutable std::mutex mutex;
  std::vector<RecordedRequest> requests;
  std::map<std::string, std::map<std::string, StoredObject>> buckets;
  std::function<std::optional<net::ServerResponse>(const RecordedRequest&)> override;
  std::size_t page_size = 1000;
};

namespace {

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::map<std::string, std::string> query_params(const std::string& query) {
  std::map<std::string, std::string> params;
  std::size_t pos = 0;
  while (pos < query.size()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    const std::string part = query.substr(pos, amp - pos);
    const std::size_t eq = part.find('=');
    params[percent_decode(part.substr(0, eq))] = eq == std::string::npos ? "" : percent_decode(part.substr(eq + 1));
    pos = amp + 1;
  }
  return params;
}

std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Recomputes the signature of a presigned URL from what arrived.
bool query_signature_valid(const sigv4::SigningScope& scope, const RecordedRequest& request) {
  auto params = query_params(request.query);
  const std::string signature = params["X-Amz-Signature"];
  const std::string date = params["X-Amz-Date"];
  if (params["X-Amz-Credential"] != sigv4::credential(date, scope)) return false;
  sigv4::CanonicalRequest canonical;
  canonical.method = request.method;
  canonical.canonical_uri = request.path;
  std::vector<std::pair<std::string, std::string>> signed_params;
  for (const auto& [name, value] : params) {
    if (name != "X-Amz-Signature") signed_params.emplace_back(name, value);
  }
  canonical.canonical_query = sigv4::canonical_query(signed_params);
  canonical.headers.emplace_back("host", request.headers.get("Host").value_or(""));
  canonical.payload_hash = "UNSIGNED-PAYLOAD";
  return params["X-Amz-SignedHeaders"] == "host" &&
         sigv4::signature(date, scope, sigv4::string_to_sign(date, scope, canonical)) == signature;
}

// Recomputes the signature of the Authorization header from what arrived.
bool signature_valid(const sigv4::SigningScope& scope, const RecordedRequest& request) {
  if (request.query.find("X-Amz-Signature=") != std::string::npos) return query_signature_valid(scope, request);
  const auto authorization = request.headers.get("Authorization");
  const auto date = request.headers.get("x-amz-date");
  const auto payload = request.headers.get("x-amz-content-sha256");
  if (!authorization || !date || !payload) return false;
  if (*payload != tarn_agents::common::sha256_hex(request.body)) return false;
  const auto fields = sigv4::read_authorization(*authorization);
  if (!fields || fields->credential != sigv4::credential(*date, scope)) return false;
  const std::string& signed_headers = fields->signed_headers;
  const std::string& signature = fields->signature;

  sigv4::CanonicalRequest canonical;
  canonical.method = request.method;
  canonical.canonical_uri = request.path;
  canonical.canonical_query = sigv4::canonical_query_of_sent(request.query);
  std::size_t pos = 0;
  while (pos <= signed_headers.size()) {
    std::size_t semi = signed_headers.find(';', pos);
    if (semi == std::string::npos) semi = signed_headers.size();
    const std::string name = signed_headers.substr(pos, semi - pos);
    const auto value = request.headers.get(name);
    if (!value) return false;
    canonical.headers.emplace_back(name, *value);
    pos = semi + 1;
  }
  canonical.payload_hash = *payload;
  return sigv4::signature(*date, scope, sigv4::string_to_sign(*date, scope, canonical)) == signature;
}

net::ServerResponse empty(int status) {
  net::ServerResponse response;
  response.status = status;
  return response;
}

net::ServerResponse xml(std::string body, int status = 200) {
  return net::ServerResponse::text(std::move(body), status, "application/xml");
}

net::ServerResponse answer(FakeS3Server::State& state, const RecordedRequest& request) {
  const std::string path = percent_decode(request.path);
  const std::size_t slash = path.find('/', 1);
  const std::string bucket = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string key = slash == std::string::npos ? "" : path.substr(slash + 1);
  std::lock_guard lock(state.mutex);
  const auto found_bucket = state.buckets.find(bucket);
  if (key.empty()) {
    if (request.method == "PUT") {
      if (found_bucket != state.buckets.end()) return s3_error(409, "BucketAlreadyOwnedByYou", "Yours", path);
      state.buckets[bucket];
      return empty(200);
    }
    if (found_bucket == state.buckets.end()) {
      return request.method == "HEAD" ? empty(404) : s3_error(404, "NoSuchBucket", "No bucket", path);
    }
    if (request.method == "HEAD") return empty(200);
    // ListObjectsV2; the continuation token is the index to go on from.
    auto params = query_params(request.query);
    const std::string prefix = params["prefix"];
    const std::size_t start = params["continuation-token"].empty() ? 0 : std::stoul(params["continuation-token"]);
    std::vector<std::string> keys;
    for (const auto& [name, object] : found_bucket->second) {
      if (name.rfind(prefix, 0) == 0) keys.push_back(name);
    }
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>" +
                       xml_escape(bucket) + "</Name><Prefix>" + xml_escape(prefix) + "</Prefix>";
    const std::size_t end = std::min(keys.size(), start + state.page_size);
    for (std::size_t i = start; i < end; ++i) {
      body += "<Contents><Key>" + xml_escape(keys[i]) + "</Key><Size>" +
              std::to_string(found_bucket->second[keys[i]].body.size()) + "</Size></Contents>";
    }
    const bool truncated = end < keys.size();
    body += std::string("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>";
    if (truncated) body += "<NextContinuationToken>" + std::to_string(end) + "</NextContinuationToken>";
    body += "</ListBucketResult>";
    return xml(std::move(body));
  }
  if (found_bucket == state.buckets.end()) {
    return request.method == "HEAD" ? empty(404) : s3_error(404, "NoSuchBucket", "No bucket", path);
  }
  auto& objects = found_bucket->second;
  if (request.method == "PUT") {
    StoredObject object;
    object.body = request.body;
    object.content_type = request.headers.get("Content-Type").value_or("");
    for (const auto& [name, value] : request.headers) {
      const std::string lowered = lower(name);
      if (lowered.rfind("x-amz-meta-", 0) == 0) object.metadata.emplace_back(lowered.substr(11), value);
    }
    objects[key] = std::move(object);
    return empty(200);
  }
  if (request.method == "DELETE") {
    objects.erase(key);
    return empty(204);
  }
  const auto found = objects.find(key);
  if (found == objects.end()) {
    return request.method == "HEAD" ? empty(404) : s3_error(404, "NoSuchKey", "The specified key does not exist.", path);
  }
  net::ServerResponse response = request.method == "HEAD" ? empty(200) : net::ServerResponse::text(found->second.body);
  response.headers.set("Content-Type", found->second.content_type);
  for (const auto& [name, value] : found->second.metadata) response.headers.add("x-amz-meta-" + name, value);
  return response;
}

tarn_agents::aio::awaitable<net::ServerResponse> serve(std::shared_ptr<FakeS3Server::State> state,
                                                       net::Exchange& exchange) {
  const auto& in = exchange.request();
  RecordedRequest request;
  request.method = in.method;
  request.path = in.path;
  request.query = in.query;
  request.headers = in.headers;
  request.body = in.body;
  request.signature_valid = signature_valid(state->scope, request);
  std::function<std::optional<net::ServerResponse>(const RecordedRequest&)> override;
  {
    std::lock_guard lock(state->mutex);
    state->requests.push_back(request);
    override = state->override;
  }
  if (override) {
    if (auto response = override(request)) co_return std::move(*response);
  }
  co_return answer(*state, request);
}

}  // namespace

net::ServerResponse s3_error(int status, const std::string& code, const std::string& message,
                             const std::string& resource) {
  return xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" +
                 xml_escape(message) + "</Message><Resource>" + xml_escape(resource) +
                 "</Resource><RequestId>fake-request-1</RequestId></Error>",
             status);
}

FakeS3Server::FakeS3Server(std::string access_key, std::string secret_key, std::string region)
    : state_(std::make_shared<State>()) {
  state_->scope.access_key = std::move(access_key);
  state_->scope.secret_key = std::move(secret_key);
  state_->scope.region = std::move(region);
  server_.route("*", "*", [state = state_](net::Exchange& exchange) { return serve(state, exchange); });
}

FakeS3Server::~FakeS3Server() { stop(); }

int FakeS3Server::start() { return server_.start(); }
void FakeS3Server::stop() { server_.stop(); }
std::string FakeS3Server::endpoint() const { return "127.0.0.1:" + std::to_string(server_.port()); }

void FakeS3Server::set_override(std::function<std::optional<net::ServerResponse>(const RecordedRequest&)> override) {
  std::lock_guard lock(state_->mutex);
  state_->override = std::move(override);
}

void FakeS3Server::set_page_size(std::size_t page_size) {
  std::lock_guard lock(state_->mutex);
  state_->page_size = page_size;
}

void FakeS3Server::add_bucket(const std::string& bucket) {
  std::lock_guard lock(state_->mutex);
  state_->buckets[bucket];
}

std::vector<RecordedRequest> FakeS3Server::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void FakeS3Server::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

std::optional<StoredObject> FakeS3Server::object(const std::string& bucket, const std::string& key) const {
  std::lock_guard lock(state_->mutex);
  const auto found_bucket = state_->buckets.find(bucket);
  if (found_bucket == state_->buckets.end()) return std::nullopt;
  const auto found = found_bucket->second.find(key);
  if (found == found_bucket->second.end()) return std::nullopt;
  return found->second;
}

bool FakeS3Server::has_bucket(const std::string& bucket) const {
  std::lock_guard lock(state_->mutex);
  return state_->buckets.count(bucket) > 0;
}

}  // namespace fake_s3
