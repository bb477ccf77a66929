#include "tarn_agents/platform/objstore/exchange.hpp"

#include <curl/curl.h>

#include <mutex>
#include <new>
#include <vector>

#include "tarn_agents/platform/net/client/detail/curl_attempts.hpp"
#include "tarn_agents/platform/net/client/detail/curl_connections.hpp"
#include "tarn_agents/platform/objstore/detail/exchange_run.hpp"
#include "tarn_agents/platform/objstore/detail/request_signing.hpp"
#include "tarn_agents/platform/objstore/detail/transfer_watch.hpp"
#include "tarn_agents/platform/objstore/errors.hpp"

namespace tarn_agents::objstore {

namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

// What the exchanges of a pool share: curl's shares of connections, TLS
// sessions and names, and the registry of the connections, which curl
// closes through it while a share is cleaned up. Curl does not support a
// connection cache used by several threads at once (with libcurl 8.23 two
// exchanges on two threads freed one block twice), so each share serves
// one exchange at a time: an exchange takes an idle one, or a new one when
// all are in use, and gives it back when it ends. There are thus at most
// as many as exchanges ever ran at once, each handed from thread to thread
// under the pool's lock.
struct ExchangePool::Shared {
  Shared() = default;
  ~Shared() {
    for (CURLSH* share : all) curl_share_cleanup(share);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  CURLSH* take() {
    const std::lock_guard lock(mutex);
    if (!idle.empty()) {
      CURLSH* share = idle.back();
      idle.pop_back();
      return share;
    }
    all.reserve(all.size() + 1);
    idle.reserve(all.size() + 1);  // giving it back never allocates
    CURLSH* share = curl_share_init();
    if (!share) throw TransportError("cannot create a transfer share");
    for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
      curl_share_setopt(share, CURLSHOPT_SHARE, data);
    all.push_back(share);
    return share;
  }
  void give_back(CURLSH* share) noexcept {
    const std::lock_guard lock(mutex);
    idle.push_back(share);
  }

  net::detail::CurlConnections connections;
  std::mutex mutex;
  std::vector<CURLSH*> all;
  std::vector<CURLSH*> idle;
};

ExchangePool::ExchangePool(common::sigv4::SigningScope scope, ExchangeOptions options)
    : scope_(std::move(scope)), options_(options) {
  global_init_once();
  shared_ = std::make_unique<Shared>();
}

ExchangePool::~ExchangePool() = default;

ExchangeResponse ExchangePool::perform(const ExchangeRequest& request) const {
  HeaderList headers;
  for (const auto& [name, value] : detail::signed_fields(request, scope_, std::chrono::system_clock::now()))
    headers.add(name + ": " + value);

  // One share, the exchange's own while it runs.
  struct ShareLease {
    Shared& shared;
    CURLSH* share;
    ~ShareLease() { shared.give_back(share); }
  };
  const ShareLease lease{*shared_, shared_->take()};
  const detail::RunContext context{lease.share, shared_->connections, options_};
  net::detail::CurlAttempts attempts(request.method);
  detail::TransferWatch watch(options_.limits);
  for (bool fresh_connection = false;; fresh_connection = true) {
    detail::ExchangeRun run(context, request, headers.list, attempts, watch, fresh_connection);
    run.perform();
    if (run.wants_fresh_connection() && attempts.next_run()) {
      watch.new_run();
      continue;
    }
    return run.take_response();
  }
}

}  // namespace tarn_agents::objstore
