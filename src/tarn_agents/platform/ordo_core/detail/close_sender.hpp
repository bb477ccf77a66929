#pragma once
// Closing a sender: a worker that posts what it is handed over a kept-open
// connection (the Sentry client, the OTLP exporter). The request on its way
// ends by the limit too, so the close does; closed on the worker's own
// thread (its last owner let go there), nothing more is sent.

#include "tarn_agents/platform/ordo_core/batch_worker.hpp"

#include "tarn_agents/platform/net/keep_alive_client.hpp"

#include <chrono>

namespace tarn_agents::ordo_core {

template <class T>
void close_sender(BatchWorker<T>& worker, net::KeepAliveClient& http, std::chrono::milliseconds timeout) {
  const auto now = std::chrono::steady_clock::now();
  http.cut_off(worker.on_worker_thread() ? now : now + timeout);
  worker.close(timeout);
}

}  // namespace tarn_agents::ordo_core
