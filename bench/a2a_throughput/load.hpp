#pragma once
// The load generator: keep-alive connections that each send their next
// `message/send` as soon as the previous answer is read, and many
// `message/stream` streams opened at once.

#include "percentile.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

struct SendLoad {
  std::size_t requests = 0;  // answered in the measured window
  int failures = 0;
  double seconds = 0;
  std::vector<double> latencies_us;  // sorted
};

// Drives `connections` connections for `seconds` (after a short warm-up).
SendLoad run_sends(int port, int seconds, int connections, int client_threads);

// Sends exactly `requests` requests over `connections` connections, no
// warm-up: for counting the server's work per request (e.g. under a profiler).
SendLoad run_send_count(int port, std::int64_t requests, int connections);

struct StreamLoad {
  int streams = 0;
  int opened = 0;      // streams that received their first event
  int failures = 0;
  double all_open_ms = 0;                 // from the first request to the last first event
  std::vector<double> first_event_ms;     // sorted
  long rss_before_kb = 0;
  long rss_open_kb = 0;                   // when every stream had its first event
};

// Opens `streams` streams at once, each asking for a task held open for
// `hold_ms`; `rss_kb` reads the server's resident memory.
StreamLoad run_streams(int port, int streams, int hold_ms, const std::function<long()>& rss_kb);


}  // namespace bench
