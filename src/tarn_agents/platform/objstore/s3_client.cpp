#include "tarn_agents/platform/objstore/s3_client.hpp"

#include <charconv>
#include <set>

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/platform/objstore/detail/s3_responses.hpp"

namespace tarn_agents::objstore {

namespace sigv4 = common::sigv4;

namespace {

constexpr std::string_view META_PREFIX = "x-amz-meta-";
constexpr std::chrono::seconds MAX_PRESIGNED_LIFETIME = std::chrono::hours(24 * 7);

void check_bucket(const std::string& bucket) {
  if (bucket.empty()) throw common::ValueError("The bucket name is empty");
  if (!common::utf8_is_valid(bucket)) throw common::ValueError("The bucket name is not valid UTF-8");
}

void check_object_name(const std::string& object_name) {
  if (object_name.empty()) throw common::ValueError("The object name is empty");
  if (!common::utf8_is_valid(object_name)) {
    throw common::ValueError("The object name is not valid UTF-8: " + common::utf8_sanitize(object_name));
  }
}

// Header values must not break the header block.
void check_header_text(std::string_view what, std::string_view text) {
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') {
      throw common::ValueError(std::string(what) + " holds a line break or NUL: " + std::string(text));
    }
  }
}

std::string object_subject(const std::string& bucket, const std::string& object_name) {
  return "object '" + object_name + "' in bucket '" + bucket + "'";
}

std::string bucket_subject(const std::string& bucket) { return "bucket '" + bucket + "'"; }

}  // namespace

S3Client::S3Client(std::string endpoint, std::string access_key, std::string secret_key, bool secure,
                   S3ClientOptions options)
    : endpoint_(parse_endpoint(endpoint, secure)), max_object_size_(options.max_object_size) {
  scope_.access_key = std::move(access_key);
  scope_.secret_key = std::move(secret_key);
  scope_.region = std::move(options.region);
  ExchangeOptions exchange;
  exchange.connect_timeout = options.connect_timeout;
  exchange.limits = options.limits;
  exchange.verify = options.verify;
  pool_ = std::make_shared<ExchangePool>(scope_, exchange);
}

std::string S3Client::bucket_path(const std::string& bucket) const {
  std::string path(1, '/');
  path += sigv4::uri_encode(bucket, false);
  return path;
}

std::string S3Client::object_path(const std::string& bucket, const std::string& object_name) const {
  return bucket_path(bucket) + "/" + sigv4::uri_encode(object_name, true);
}

ExchangeResponse S3Client::send(ExchangeRequest request, bool about_object) const {
  const std::string path = request.url;
  request.url = endpoint_.base_url + request.url;
  ExchangeResponse response = pool_->perform(request);
  if (response.status >= 300) {
    const std::size_t query = path.find('?');
    throw error_from_response(response, query == std::string::npos ? path : path.substr(0, query), about_object);
  }
  return response;
}

bool S3Client::bucket_exists(const std::string& bucket) const {
  check_bucket(bucket);
  try {
    send({"HEAD", bucket_path(bucket), {}, {}, std::nullopt, bucket_subject(bucket)}, false);
    return true;
  } catch (const S3Error& e) {
    if (e.code() == "NoSuchBucket") return false;
    throw;
  }
}

void S3Client::make_bucket(const std::string& bucket) const {
  check_bucket(bucket);
  ExchangeRequest request{"PUT", bucket_path(bucket), {}, {}, std::nullopt, bucket_subject(bucket)};
  // Outside the default region the bucket's region is stated in the body.
  std::string body;
  if (scope_.region != "us-east-1") {
    body = "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><LocationConstraint>" +
           scope_.region + "</LocationConstraint></CreateBucketConfiguration>";
    request.body = body;
  }
  send(std::move(request), false);
}

void S3Client::put_object(const std::string& bucket, const std::string& object_name, std::string_view data,
                          const std::optional<std::string>& content_type, const Metadata& metadata) const {
  check_bucket(bucket);
  check_object_name(object_name);
  ExchangeRequest request{"PUT", object_path(bucket, object_name), {}, data, std::nullopt,
                          object_subject(bucket, object_name)};
  const std::string type = content_type.value_or("application/octet-stream");
  check_header_text("The content type", type);
  request.headers.emplace_back("Content-Type", type);
  for (const auto& [name, value] : metadata) {
    check_header_text("A metadata name", name);
    check_header_text("A metadata value", value);
    request.headers.emplace_back(std::string(META_PREFIX) + name, value);
  }
  send(std::move(request), true);
}

std::string S3Client::get_object(const std::string& bucket, const std::string& object_name) const {
  check_bucket(bucket);
  check_object_name(object_name);
  ExchangeResponse response = send(
      {"GET", object_path(bucket, object_name), {}, {}, max_object_size_, object_subject(bucket, object_name)}, true);
  if (response.refused_body_size) {
    throw ObjectTooLargeError(bucket, object_name, *response.refused_body_size, response.refused_size_announced,
                              max_object_size_);
  }
  return std::move(response.body);
}

void S3Client::remove_object(const std::string& bucket, const std::string& object_name) const {
  check_bucket(bucket);
  check_object_name(object_name);
  send({"DELETE", object_path(bucket, object_name), {}, {}, std::nullopt, object_subject(bucket, object_name)}, true);
}

ObjectStat S3Client::stat_object(const std::string& bucket, const std::string& object_name) const {
  check_bucket(bucket);
  check_object_name(object_name);
  const ExchangeResponse response = send({"HEAD", object_path(bucket, object_name), {}, {}, std::nullopt, object_subject(bucket, object_name)}, true);
  ObjectStat stat;
  const std::string length = response.header("content-length");
  std::from_chars(length.data(), length.data() + length.size(), stat.size);
  stat.etag = response.header("etag");
  stat.content_type = response.header("content-type");
  stat.last_modified = response.header("last-modified");
  for (const auto& [name, value] : response.headers) {
    if (name.rfind(META_PREFIX, 0) == 0) stat.metadata.emplace_back(name.substr(META_PREFIX.size()), value);
  }
  return stat;
}

std::vector<ObjectInfo> S3Client::list_objects(const std::string& bucket, const std::string& prefix) const {
  check_bucket(bucket);
  std::vector<ObjectInfo> objects;
  std::string token;
  std::set<std::string> tokens_seen;
  while (true) {
    sigv4::QueryParams params{{"list-type", "2"}, {"prefix", prefix}};
    if (!token.empty()) params.emplace_back("continuation-token", token);
    const ExchangeResponse response =
        send({"GET", bucket_path(bucket) + "?" + sigv4::canonical_query(params), {}, {}, std::nullopt,
              "the listing of " + bucket_subject(bucket)},
             false);
    ListPage page = parse_list_page(response.body);
    for (auto& object : page.objects) objects.push_back(std::move(object));
    if (!page.truncated) break;
    // A store that repeats a token would keep us listing for ever.
    if (page.next_token.empty() || !tokens_seen.insert(page.next_token).second) {
      throw common::ValueError("The listing of bucket '" + bucket +
                               "' is truncated without a new continuation token");
    }
    token = std::move(page.next_token);
  }
  return objects;
}

std::string S3Client::presigned_get_object(const std::string& bucket, const std::string& object_name,
                                           std::chrono::seconds expires, const sigv4::QueryParams& response_headers,
                                           std::optional<std::chrono::system_clock::time_point> now) const {
  check_bucket(bucket);
  check_object_name(object_name);
  if (expires < std::chrono::seconds(1) || expires > MAX_PRESIGNED_LIFETIME) {
    throw common::ValueError("A presigned URL lives from 1 second to 7 days, not " +
                             std::to_string(expires.count()) + " seconds");
  }
  return sigv4::presign_get_url(endpoint_.base_url, endpoint_.host, object_path(bucket, object_name), scope_,
                                now.value_or(std::chrono::system_clock::now()), expires, response_headers);
}

}  // namespace tarn_agents::objstore
