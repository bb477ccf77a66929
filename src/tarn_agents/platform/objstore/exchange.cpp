#include "tarn_agents/platform/objstore/exchange.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>

#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/objstore/errors.hpp"

namespace tarn_agents::objstore {

namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where an answer is read into, with the bound of a successful answer's body.
struct AnswerSink {
  ExchangeResponse& response;
  std::optional<std::uint64_t> max_body;
  bool success = false;  // the latest status line is a 2xx one
  std::uint64_t received = 0;

  bool bounded() const { return max_body && success; }
  void refuse(std::uint64_t size, bool announced) {
    response.refused_body_size = size;
    response.refused_size_announced = announced;
  }
};

// Returning anything but the size given stops the transfer (CURLE_WRITE_ERROR).
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<AnswerSink*>(user);
  const std::size_t length = size * count;
  if (sink.bounded()) {
    sink.received += length;
    if (sink.received > *sink.max_body) {
      sink.refuse(sink.received, false);
      return 0;
    }
  }
  sink.response.body.append(data, length);
  return length;
}

int status_of(std::string_view status_line) {
  const std::size_t space = status_line.find(' ');
  int status = 0;
  if (space != std::string_view::npos) {
    std::from_chars(status_line.data() + space + 1, status_line.data() + status_line.size(), status);
  }
  return status;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<AnswerSink*>(user);
  auto& headers = sink.response.headers;
  std::string_view line(data, size * count);
  // A new status line (after "100 Continue" or a redirect) starts afresh.
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();
    const int status = status_of(line);
    sink.success = status >= 200 && status < 300;
    return size * count;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  if (name == "content-length" && sink.bounded()) {
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && length > *sink.max_body)) {
      sink.refuse(ec == std::errc() ? length : UINT64_MAX, true);
      return 0;
    }
    // The body's final size is known and allowed: one buffer, no regrowth.
    if (ec == std::errc() && end == value.data() + value.size()) sink.response.body.reserve(length);
  }
  headers.emplace_back(std::move(name), std::string(value));
  return size * count;
}

// Stops a transfer that breaks the limits, with the reason (curl calls this
// at least once a second, also while nothing moves).
struct TransferWatch {
  const TransferLimits& limits;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point checkpoint = started;
  std::uint64_t moved_at_checkpoint = 0;
  std::string verdict;  // not empty: why the transfer was stopped
};

std::string seconds_text(std::chrono::steady_clock::duration d) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

int on_progress(void* user, curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total,
                curl_off_t uploaded) {
  auto& watch = *static_cast<TransferWatch*>(user);
  const auto& limits = watch.limits;
  const auto now = std::chrono::steady_clock::now();
  const auto moved = static_cast<std::uint64_t>(downloaded + uploaded);
  if (limits.min_rate > 0 && now - watch.checkpoint >= limits.stall_timeout) {
    const auto span = now - watch.checkpoint;
    const double needed = static_cast<double>(limits.min_rate) * std::chrono::duration<double>(span).count();
    const std::uint64_t moved_since = moved - watch.moved_at_checkpoint;
    if (static_cast<double>(moved_since) < needed) {
      watch.verdict = "was too slow: " + std::to_string(moved_since) + " bytes in the last " + seconds_text(span) +
                      ", fewer than the " + std::to_string(limits.min_rate) + " bytes a second a transfer must keep up";
      return 1;
    }
    watch.checkpoint = now;
    watch.moved_at_checkpoint = moved;
  }
  const auto size = static_cast<std::uint64_t>(std::max(download_total, downloaded) + upload_total);
  const auto allowed =
      limits.deadline + std::chrono::milliseconds(limits.deadline_rate > 0 ? size * 1000 / limits.deadline_rate : 0);
  if (now - watch.started > allowed) {
    watch.verdict = "took too long: not done after " + seconds_text(now - watch.started) + ", the time allowed for " +
                    std::to_string(size) + " bytes";
    return 1;
  }
  return 0;
}

std::string doing(const std::string& method) {
  if (method == "GET") return "Reading";
  if (method == "PUT") return "Writing";
  if (method == "HEAD") return "Checking";
  if (method == "DELETE") return "Removing";
  return method;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) throw std::bad_alloc();
    list = grown;
  }
};

}  // namespace

std::string ExchangeResponse::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return {};
}

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
  static_cast<std::mutex*>(locks)[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* locks) { static_cast<std::mutex*>(locks)[data].unlock(); }

struct EasyHandle {
  CURL* curl = curl_easy_init();
  ~EasyHandle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

}  // namespace

ExchangePool::ExchangePool(common::sigv4::SigningScope scope, ExchangeOptions options)
    : scope_(std::move(scope)),
      sigv4_param_("aws:amz:" + scope_.region + ":" + scope_.service),
      options_(options),
      share_locks_(std::make_unique<std::mutex[]>(CURL_LOCK_DATA_LAST)) {
  global_init_once();
  CURLSH* share = curl_share_init();
  if (!share) throw TransportError("cannot create a transfer share");
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(share, CURLSHOPT_USERDATA, share_locks_.get());
  for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
    curl_share_setopt(share, CURLSHOPT_SHARE, data);
  share_ = share;
}

ExchangePool::~ExchangePool() { curl_share_cleanup(static_cast<CURLSH*>(share_)); }

ExchangeResponse ExchangePool::perform(const ExchangeRequest& request) const {
  // Freed before the share whose connections it borrows.
  const EasyHandle handle;
  CURL* curl = handle.curl;
  if (!curl) throw TransportError("cannot create a transfer handle");
  curl_easy_setopt(curl, CURLOPT_SHARE, static_cast<CURLSH*>(share_));

  ExchangeResponse response;
  AnswerSink sink{response, request.max_body};
  char error_text[CURL_ERROR_SIZE] = {0};
  HeaderList headers;
  for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);
  headers.add("x-amz-content-sha256: " + common::sha256_hex(request.body));

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // An object key is a name, not a path: "a/../b" is stored as "a/../b", and
  // curl signs the path it sends.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4_param_.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, scope_.access_key.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, scope_.secret_key.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  TransferWatch watch{options_.limits};
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, options_.verify ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, options_.verify ? 2L : 0L);
  // A large body is announced with "Expect: 100-continue"; servers that
  // never answer it must not cost a second per upload. (Removing the header
  // instead would have libcurl sign a header that is never sent.)
  curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 50L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT" || request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_ABORTED_BY_CALLBACK && !watch.verdict.empty()) {
    const std::string subject = request.subject.empty() ? request.method + " " + request.url : request.subject;
    throw SlowTransferError(doing(request.method) + " " + subject + " " + watch.verdict);
  }
  if (code != CURLE_OK && !response.refused_body_size) {
    std::string text = error_text[0] ? error_text : curl_easy_strerror(code);
    throw TransportError(request.method + " " + request.url + " failed: " + text);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace tarn_agents::objstore
