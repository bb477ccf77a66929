#pragma once
// One blocking HTTP exchange with an S3 store, signed with SigV4
// (detail/request_signing.hpp).
// Each exchange runs on an easy handle of its own, made for it and freed
// after it: a handle used for an earlier transfer keeps state of it that
// some libcurl releases read again. Connections, TLS sessions and resolved
// names live in a share the exchanges of a pool have in common, so that
// consecutive requests still reuse their connection. The URL's path is sent
// and signed exactly as given: dot segments are never resolved, so an
// object key cannot address anything but itself.
//
// An answer is read as the library's HTTP client reads one (its head judged
// once by the framing decision, its body framed as that says, any other
// reading refused), and a request goes out as that client sends one: a kept
// connection carries it only while nothing waits on it, and a request whose
// kept connection proves stale before its answer began goes again once, on
// a fresh connection (the methods used here are all idempotent).

#include <memory>
#include <string>

#include "tarn_agents/platform/common/sigv4.hpp"
#include "tarn_agents/platform/objstore/exchange_records.hpp"

namespace tarn_agents::objstore {

class ExchangePool {
 public:
  ExchangePool(common::sigv4::SigningScope scope, ExchangeOptions options);
  ~ExchangePool();
  ExchangePool(const ExchangePool&) = delete;
  ExchangePool& operator=(const ExchangePool&) = delete;

  // Sends the request, signed; throws TransportError when no answer came
  // or the answer was not whole or could be read two ways (naming the
  // request's subject and what is wrong), SlowTransferError when the
  // limits stopped it. Any HTTP status is returned as it is, and so is a
  // refused body.
  ExchangeResponse perform(const ExchangeRequest& request) const;

 private:
  struct Shared;

  common::sigv4::SigningScope scope_;
  ExchangeOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace tarn_agents::objstore
