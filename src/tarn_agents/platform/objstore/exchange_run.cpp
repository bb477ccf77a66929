#include "tarn_agents/platform/objstore/detail/exchange_run.hpp"

#include <algorithm>
#include <charconv>

#include "tarn_agents/platform/net/client/detail/reuse_rules.hpp"
#include "tarn_agents/platform/objstore/errors.hpp"

namespace tarn_agents::objstore::detail {

namespace {

std::string doing(const std::string& method) {
  if (method == "GET") return "Reading";
  if (method == "PUT") return "Writing";
  if (method == "HEAD") return "Checking";
  if (method == "DELETE") return "Removing";
  return method;
}

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

}  // namespace

ExchangeRun::ExchangeRun(const RunContext& context, const ExchangeRequest& request, curl_slist* headers,
                         net::detail::CurlAttempts& attempts, TransferWatch& watch, bool fresh_connection)
    : context_(context),
      request_(request),
      attempts_(attempts),
      watch_(watch),
      easy_(curl_easy_init()),
      check_(net::detail::CurlAnswerCheck::for_request(request.method, request.url)) {
  if (!easy_) throw TransportError("cannot create a transfer handle");
  set_up(fresh_connection);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
}

ExchangeRun::~ExchangeRun() { curl_easy_cleanup(easy_); }

void ExchangeRun::set_up(bool fresh_connection) {
  CURL* curl = easy_;
  const ExchangeOptions& options = context_.options;
  curl_easy_setopt(curl, CURLOPT_SHARE, context_.share);
  context_.connections.watch_sockets_of(curl);
  if (fresh_connection) curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, request_.url.c_str());
  // An object key is a name, not a path: "a/../b" is stored as "a/../b",
  // and signed so.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text_);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  watch_.watch(curl);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, options.verify ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, options.verify ? 2L : 0L);
  // A large body is announced with "Expect: 100-continue"; servers that
  // never answer it must not cost a second per upload.
  curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 50L);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &ExchangeRun::on_prerequest);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
  // A chunked body comes as it was sent, to be taken apart by check_.
  curl_easy_setopt(curl, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ExchangeRun::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &ExchangeRun::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  const std::string& method = request_.method;
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "PUT" || method == "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request_.body.data());
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

void ExchangeRun::perform() {
  CURLM* multi = curl_multi_init();
  if (!multi || curl_multi_add_handle(multi, easy_) != CURLM_OK) {
    if (multi) curl_multi_cleanup(multi);
    throw TransportError("cannot start a transfer");
  }
  // As curl_easy_perform drives it, with a look between its steps: curl
  // ends an answer it frames as the decision does in the step that brings
  // its last byte.
  int running = 1;
  while (running) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (!running) break;
    if (!failure_ && check_.ended()) {
      // Curl reads the body another way (until the close, say) and waits
      // for bytes the answer does not have. Taken out of the multi before
      // it ends, the transfer's connection is closed.
      ended_here_ = true;
      context_.connections.unfit(connection_);
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  result_ = CURLE_OK;
  if (!ended_here_) {
    result_ = CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) result_ = message->data.result;
  }
  curl_multi_remove_handle(multi, easy_);
  curl_multi_cleanup(multi);
}

void ExchangeRun::refuse(std::uint64_t size, bool announced) noexcept {
  response_.refused_body_size = size;
  response_.refused_size_announced = announced;
}

void ExchangeRun::fail_inside_curl() noexcept {
  failure_ = std::current_exception();
  carry_no_other_request();
}

// Curl reads the option when the transfer ends (every release): it then
// closes the connection instead of keeping it for the next request.
void ExchangeRun::carry_no_other_request() noexcept {
  curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
  context_.connections.unfit(connection_);
}

std::string ExchangeRun::doing_what() const {
  return doing(request_.method) + " " +
         (request_.subject.empty() ? request_.method + " " + request_.url : request_.subject);
}

void ExchangeRun::raise(const std::string& why) const {
  const std::string_view url(request_.url);
  throw TransportError(doing_what() + " failed: " + why + " (" + request_.method + " " +
                       std::string(url.substr(0, url.find('?'))) + ")");
}

void ExchangeRun::raise(std::exception_ptr failure) const {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    raise(std::string(e.what()));
  }
}

ExchangeResponse ExchangeRun::take_response() {
  if (result_ == CURLE_ABORTED_BY_CALLBACK && !watch_.verdict().empty()) {
    throw SlowTransferError(doing_what() + " " + watch_.verdict());
  }
  if (failure_) raise(failure_);
  switch (stop_) {
    case Stop::none:
      break;
    case Stop::fresh_connection:  // and no run is left
    case Stop::closed_after_sending:
      raise(net::detail::closed_after_sending());
    case Stop::switched_protocols:
      raise("the store answered 101 Switching Protocols, though no upgrade was asked for");
  }
  if (result_ != CURLE_OK) {
    if (response_.refused_body_size) return std::move(response_);
    if (attempts_.sent_in_this_run())
      if (auto failure = check_.failure(result_, error_text_)) raise(failure);
    raise(error_text_[0] ? error_text_ : curl_easy_strerror(result_));
  }
  if (!ended_here_) {
    try {
      check_.end();
    } catch (...) {
      context_.connections.unfit(connection_);
      raise(std::current_exception());
    }
    if (check_.leaves_connection_fit()) {
      context_.connections.went_idle(connection_, idle_allowed_);
    } else {
      context_.connections.unfit(connection_);
    }
  }
  return std::move(response_);
}

std::size_t ExchangeRun::on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
  auto& self = *static_cast<ExchangeRun*>(self_ptr);
  const std::string_view line(data, size * count);
  if (self.final_head_) return line.size();
  net::detail::CurlAnswerCheck::Line ended;
  try {
    ended = self.check_.header_line(line, self.easy_);
  } catch (...) {
    self.fail_inside_curl();
    return 0;
  }
  if (ended == net::detail::CurlAnswerCheck::Line::in_head) return line.size();
  const int status = self.check_.status();
  if (status == 101) {
    // The connection speaks something else from here.
    self.stop_ = Stop::switched_protocols;
    self.carry_no_other_request();
    return 0;
  }
  if (ended != net::detail::CurlAnswerCheck::Line::final_head_ended) return line.size();
  self.final_head_ = true;
  self.response_.status = status;
  self.success_ = status >= 200 && status < 300;
  const net::Headers fields = self.check_.take_fields();
  self.idle_allowed_ = net::detail::idle_time_allowed(fields);
  // Before curl could hand the connection to another exchange.
  if (!self.check_.connection_kept()) self.carry_no_other_request();
  auto& headers = self.response_.headers;
  headers.reserve(fields.size());
  for (const auto& [name, value] : fields) headers.emplace_back(lower_case(name), value);
  const auto& framing = self.check_.framing();
  // A chunked body's framing counts with its data against the bound (and
  // the framing room beyond it); its data is refused below as it arrives.
  // (None of the body came yet: nothing is refused here.)
  if (self.bounded()) {
    try {
      self.check_.bound_body(*self.request_.max_body);
    } catch (...) {
      self.fail_inside_curl();
      return 0;
    }
  }
  if (self.bounded() && framing.kind == net::detail::BodyFraming::Kind::length) {
    if (framing.length > *self.request_.max_body) {
      self.refuse(framing.length, true);
      self.carry_no_other_request();
      return 0;
    }
    // The body's final size is known and allowed: one buffer, no regrowth.
    self.response_.body.reserve(framing.length);
  }
  return line.size();
}

// Returning anything but the size given stops the transfer (CURLE_WRITE_ERROR).
std::size_t ExchangeRun::on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
  auto& self = *static_cast<ExchangeRun*>(self_ptr);
  const std::size_t length = size * count;
  std::string& body = self.response_.body;
  try {
    self.check_.body(std::string_view(data, length), body);
  } catch (...) {
    self.fail_inside_curl();
    return 0;
  }
  if (self.check_.left_over()) self.carry_no_other_request();
  if (self.bounded() && body.size() > *self.request_.max_body) {
    self.refuse(body.size(), false);
    self.carry_no_other_request();
    return 0;
  }
  return length;
}

int ExchangeRun::on_prerequest(void* self_ptr, char* remote_ip, char* local_ip, int remote_port, int local_port) {
  auto& self = *static_cast<ExchangeRun*>(self_ptr);
  const auto found = self.context_.connections.take(local_ip, local_port, remote_ip, remote_port, self.connection_);
  switch (self.attempts_.before_sending(found, self.easy_)) {
    case net::detail::CurlAttempts::Verdict::send:
      return CURL_PREREQFUNC_OK;
    case net::detail::CurlAttempts::Verdict::fresh_connection:
      self.stop_ = Stop::fresh_connection;
      break;
    case net::detail::CurlAttempts::Verdict::closed_after_sending:
      self.stop_ = Stop::closed_after_sending;
      break;
  }
  return CURL_PREREQFUNC_ABORT;
}

}  // namespace tarn_agents::objstore::detail
