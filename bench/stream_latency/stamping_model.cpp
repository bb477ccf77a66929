/*
 * Answers chat completion requests with a steady-clock reading as the message text, and reads such
 * a reading back out of a text. Each request first passes through a wait driven by shared atomic
 * counters: it either goes straight on or is held until its group is complete and its own delay
 * has run out. The setters change those counters while the route is mounted, so the mode can be
 * switched between batches of requests.
 */
#include "stamping_model.hpp"

#include "tarn_agents/platform/aio/sleep.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <random>
#include <string>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace bench {

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

std::string stamp() {
  return "t=" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   Clock::now().time_since_epoch()).count());
}

// One generator per thread, so concurrent handlers need no lock. Results run from 0 to range_us -
// 1; a range of 0 gives 0 instead of a modulo by zero.
std::chrono::microseconds random_below(long range_us) {
  thread_local std::minstd_rand random{std::random_device{}()};
  return std::chrono::microseconds(range_us > 0 ? static_cast<long>(random() % static_cast<unsigned long>(range_us)) : 0);
}

}  // namespace

struct StampingModel::Rounds {
  std::atomic<int> size{0};  // 0: answer at once
  std::atomic<long> spread_us{0};
  std::atomic<int> arrived{0};
  // When the last request of round `all_in_round` - 1 arrived.
  std::atomic<int> all_in_round{0};
  std::atomic<long long> all_in_ns{0};
};

StampingModel::StampingModel() : rounds_(std::make_shared<Rounds>()) {}

void StampingModel::answer_at_once() { rounds_->size = 0; }

void StampingModel::answer_rounds_of(int requests, std::chrono::milliseconds spread) {
  rounds_->spread_us = static_cast<long>(std::chrono::microseconds(spread).count());
  rounds_->arrived = 0;
  rounds_->all_in_round = 0;
  // Stored last: a request that sees the new size also sees the counters already reset. Call it
  // with no request waiting, since the resets would disturb its round.
  rounds_->size = requests;
}

namespace {

constexpr auto SETTLE = std::chrono::milliseconds(10);

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Waits until the round of this request has all arrived, then for its turn.
aio::awaitable<void> wait_for_turn(std::shared_ptr<StampingModel::Rounds> rounds) {
  // Read once, so a later mode switch does not alter this request's arithmetic.
  const int size = rounds->size;
  if (size <= 0) co_return;
  const int arrived = ++rounds->arrived;
  // With size 4, arrivals 1 to 4 are round 0 and arrival 5 opens round 1; arrival 4 sets
  // all_in_round to 1, releasing round 0.
  const int round = (arrived - 1) / size;
  if (arrived % size == 0) {
    // The time must be stored before the round number, which is what lets waiters go on to read
    // it.
    rounds->all_in_ns = now_ns();
    rounds->all_in_round = round + 1;
  }
  // Polled: this is the model's side, and the poll only delays the answer.
  while (rounds->all_in_round.load() <= round) co_await aio::sleep(std::chrono::microseconds(500));
  const auto all_in = Clock::time_point(std::chrono::nanoseconds(rounds->all_in_ns.load()));
  // Measured from the shared arrival time, so a late poll shortens the sleep instead of shifting
  // the answer.
  co_await aio::sleep(all_in + SETTLE + random_below(rounds->spread_us) - Clock::now());
}

}  // namespace

void StampingModel::mount(net::Server& server) const {
  // The handler shares ownership of the counters, so they outlive the StampingModel and later
  // setter calls still reach it.
  server.route("POST", "/v1/chat/completions", [rounds = rounds_](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    co_await wait_for_turn(rounds);
    // The body is serialised and written right after the stamp is read.
    json::object answer{
        {"id", "chatcmpl-bench"},
        {"object", "chat.completion"},
        {"created", 0},
        {"model", "bench"},
        {"choices", json::array{json::object{{"index", 0},
                                             {"message", {{"role", "assistant"}, {"content", stamp()}}},
                                             {"finish_reason", "stop"}}}},
        {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}};
    co_return net::ServerResponse::json(answer);
  });
}

// Only the first "t=" is tried: "t=12x" gives 12 ns, "t=x" gives nullopt. The result compares only
// with this same clock's readings.
std::optional<Clock::time_point> stamp_in(std::string_view text) {
  auto at = text.find("t=");
  if (at == std::string_view::npos) return std::nullopt;
  long long ns = 0;
  bool digits = false;
  for (auto i = at + 2; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    ns = ns * 10 + (text[i] - '0');
    digits = true;
  }
  if (!digits) return std::nullopt;
  return Clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace bench
