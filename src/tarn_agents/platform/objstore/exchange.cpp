#include "tarn_agents/platform/objstore/exchange.hpp"

#include <curl/curl.h>

#include <mutex>
#include <new>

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

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
  static_cast<std::mutex*>(locks)[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* locks) { static_cast<std::mutex*>(locks)[data].unlock(); }

}  // namespace

// What the exchanges of a pool share: curl's share of connections, TLS
// sessions and names, with a lock for each kind of data it holds (the
// exchanges may run on several threads at once), and the registry of the
// connections, which curl closes through it while the share is cleaned up.
struct ExchangePool::Shared {
  Shared() : locks(std::make_unique<std::mutex[]>(CURL_LOCK_DATA_LAST)), share(curl_share_init()) {
    if (!share) throw TransportError("cannot create a transfer share");
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(share, CURLSHOPT_USERDATA, locks.get());
    for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
      curl_share_setopt(share, CURLSHOPT_SHARE, data);
  }
  ~Shared() { curl_share_cleanup(share); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  net::detail::CurlConnections connections;
  std::unique_ptr<std::mutex[]> locks;
  CURLSH* share;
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

  const detail::RunContext context{shared_->share, shared_->connections, options_};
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
