#pragma once
// Large messages: `message/stream` (or `message/send`) requests carrying one
// long text each, whose agent opens a task, works and answers briefly, as a
// model-backed agent answers a long document. Measured: the server's CPU per
// message one at a time; then many such streams at once, each on its own
// connection: requests per second, latency to the final event, the server's
// peak resident memory and what it keeps once they are done, how the server
// answered (completed, 503, closed without an answer), and the latency of a
// small send made meanwhile on a connection of its own. A stream refused
// with 503 is sent again after its Retry-After, as a client honouring it
// would; its latency runs from its first sending.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Server readings the load takes: resident memory (kB) and CPU time used (s).
struct ServerGauges {
  std::function<long()> rss_kb;
  std::function<double()> cpu_seconds;
};

// `count` requests one after the other, each on a new connection: the
// server's CPU time per request (ms) and the failures.
struct OneAtATime {
  int requests = 0;
  int failures = 0;
  double cpu_ms_per_request = 0;
};
OneAtATime run_large_one_at_a_time(int port, bool stream, std::size_t text_bytes, int count,
                                   const ServerGauges& gauges);

struct LargeStreams {
  int streams = 0;
  std::size_t text_bytes = 0;
  int completed = 0;          // 200 and the task's completion read
  int refused = 0;            // 503 with Retry-After, each sent again after it
  int closed_unanswered = 0;  // closed or reset before any byte of an answer
  int other_failures = 0;     // anything else (another status, an answer cut short)
  double seconds = 0;         // first request to the last answer's end
  std::vector<double> latency_ms;           // sorted, per completed stream
  std::vector<double> small_send_latency_ms;  // sorted, small sends made meanwhile
  long rss_before_kb = 0;
  long rss_peak_kb = 0;
  long rss_after_kb = 0;  // a second after the last answer, with no trim asked for
  double cpu_seconds = 0;
  int most_in_flight = 0;  // the most requests sent and not yet wholly answered at once
  // The most message bytes the server holds at once: those in flight, up to
  // what its admission takes in (0: no such limit).
  std::size_t admitted_bytes = 0;
  std::chrono::steady_clock::time_point ended;  // the last answer's end

  double bytes_in_flight() const {
    const double sent = static_cast<double>(most_in_flight) * static_cast<double>(text_bytes);
    return admitted_bytes > 0 ? std::min(sent, static_cast<double>(admitted_bytes)) : sent;
  }
  // The peak's growth over the memory before, in bytes per byte in flight.
  double peak_per_byte_in_flight() const {
    const double in_flight = bytes_in_flight();
    return in_flight > 0 ? static_cast<double>(rss_peak_kb - rss_before_kb) * 1024.0 / in_flight : 0.0;
  }

  bool clean() const { return closed_unanswered == 0 && other_failures == 0; }
};
LargeStreams run_large_streams(int port, int streams, std::size_t text_bytes, const ServerGauges& gauges,
                               std::size_t admitted_bytes);

// One line of the results.
void print_large_streams(const LargeStreams& load);

// What the server keeps once large work stops: its resident memory (kB) when
// it started, at the peak of the bursts, and 1, 5 and 15 s after the last
// answer of the last burst (read at those times, waiting for them).
struct IdleMemory {
  long start_kb = 0;
  long peak_kb = 0;
  long after_1s_kb = 0;
  long after_5s_kb = 0;
  long after_15s_kb = 0;
};
IdleMemory idle_memory_after(long start_kb, const std::vector<LargeStreams>& bursts, const ServerGauges& gauges);

}  // namespace bench
