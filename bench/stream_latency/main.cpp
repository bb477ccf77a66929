// bench_stream_latency [rounds] [stream counts...]   (default: 20 rounds of 1 and of 100)
//
// In one process: the stamping model server (stamping_model.hpp) on two
// threads of its own, a ReAct agent using it served over A2A on all cores,
// and a client on four threads. Each round opens the given number of
// concurrent requests at once, both ways in turn:
//   direct  the model's answer read straight from the model server (the
//           floor: the same HTTP stack, no agent);
//   A2A     `message/stream` to the served agent; the answer's artifact event.
// The latency is from the moment the model server hands its answer to the
// socket to the moment the client holds the event carrying it. Two figures
// per count, p50 and p99 of both ways and what the agent and the A2A server
// add:
//   at once  the model answers as soon as a request arrives, that is while
//            the round's other streams are still being opened (a burst: an
//            answer waits behind the others' start-up work);
//   open     the model answers once all the round's requests have arrived,
//            each after a random part of 50 ms: every stream is open and the
//            answers leave one by one.

#include "stamping_model.hpp"
#include "percentile.hpp"

#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/logging/level.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace logkit = tarn_agents::logkit;
namespace net = tarn_agents::net;

using bench::percentile;

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point sent) { return std::chrono::duration<double, std::milli>(Clock::now() - sent).count(); }

// Milliseconds from the answer's sending to its arrival; negative when no
// answer carried it.
aio::awaitable<double> direct_call(std::string url) {
  // Named first: g++ 12 refuses braced lists inside a co_await expression.
  net::Headers headers{{"Content-Type", "application/json"}};
  auto response = co_await net::Client().post(
      url, R"({"model":"bench","messages":[{"role":"user","content":"hi"}]})", std::move(headers));
  const auto answer = response.json();
  const auto* choices = answer.as_object().if_contains("choices");
  if (!choices || !choices->is_array() || choices->as_array().empty()) co_return -1.0;
  const auto* content = choices->as_array()[0].as_object().at("message").as_object().if_contains("content");
  if (!content || !content->is_string()) co_return -1.0;
  auto sent = bench::stamp_in(content->as_string());
  co_return sent ? ms_since(*sent) : -1.0;
}

std::string text_of(const a2a::Artifact& artifact) {
  std::string text;
  for (const auto& part : artifact.parts)
    if (const auto* t = std::get_if<a2a::TextPart>(&part)) text += t->text;
  return text;
}

aio::awaitable<double> a2a_stream(std::string url) {
  a2a::MessageSendParams params;
  params.message.role = a2a::Role::user;
  params.message.message_id = tarn_agents::common::uuid4();
  params.message.parts.push_back(a2a::TextPart{"hi", std::nullopt});
  auto events = a2a::A2AClient(net::Client(), url).send_message_streaming(params);
  double ms = -1;
  while (auto response = co_await events.next()) {
    if (!response->is_success()) continue;
    if (const auto* update = std::get_if<a2a::TaskArtifactUpdateEvent>(&response->result()))
      if (auto sent = bench::stamp_in(text_of(update->artifact)); sent && ms < 0) ms = ms_since(*sent);
  }
  co_return ms;
}

// The client's streams are shared out among this many threads, each with a
// loop of its own, so that a hundred streams' events do not queue behind
// each other in one client thread.
constexpr int CLIENT_THREADS = 4;

template <class Open>
std::vector<double> rounds_of(int rounds, int streams, Open open, int& failures) {
  std::vector<double> all;
  for (int r = 0; r < rounds; ++r) {
    const int threads = std::min(streams, CLIENT_THREADS);
    std::vector<std::vector<double>> per_thread(static_cast<std::size_t>(threads));
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t) {
      const int share = streams / threads + (t < streams % threads ? 1 : 0);
      clients.emplace_back([&, t, share] {
        per_thread[static_cast<std::size_t>(t)] = aio::run_blocking([&]() -> aio::awaitable<std::vector<double>> {
          aio::CompletionQueue<double> queue(co_await aio::current_executor());
          for (int i = 0; i < share; ++i) queue.spawn(open());
          std::vector<double> out;
          while (auto done = co_await queue.next()) out.push_back(done->second);
          co_return out;
        });
      });
    }
    for (auto& client : clients) client.join();
    for (const auto& times : per_thread)
      for (double ms : times) {
        if (ms < 0) ++failures;
        else all.push_back(ms);
      }
  }
  std::sort(all.begin(), all.end());
  return all;
}

void print_row(const char* label, const std::vector<double>& direct, const std::vector<double>& through) {
  std::printf("    %-8s direct p50 %.3f p99 %.3f   A2A p50 %.3f p99 %.3f   added p50 %.3f p99 %.3f\n", label,
              percentile(direct, 50), percentile(direct, 99), percentile(through, 50), percentile(through, 99),
              percentile(through, 50) - percentile(direct, 50), percentile(through, 99) - percentile(direct, 99));
}

a2a::AgentCard card() {
  a2a::AgentCard card;
  card.name = "Bench Agent";
  card.description = "Answers with the model's text.";
  card.url = "/";
  card.version = "1.0.0";
  card.protocol_version = "0.3.0";
  card.preferred_transport = "JSONRPC";
  card.capabilities.streaming = true;
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  return card;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, 100};
  tarn_agents::LoggerManager().set_level(logkit::WARNING);

  net::Server model({.threads = 2});
  bench::StampingModel stamping;
  stamping.mount(model);
  const int model_port = model.start();
  const std::string model_url = "http://127.0.0.1:" + std::to_string(model_port) + "/v1";
  setenv("OPENAI_API_KEY", "sk-bench", 1);
  setenv("OPENAI_BASE_URL", model_url.c_str(), 1);

  auto agent = std::make_shared<tarn_agents::LangGraphReactAgent>(
      "bench_agent", "Answer.", tarn_agents::LangGraphReactAgentOptions{.model = "openai/gpt-4.1"});
  net::Server served({.threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()))});
  tarn_agents::to_a2a(agent, card()).mount(served);
  const std::string a2a_url = "http://127.0.0.1:" + std::to_string(served.start()) + "/";

  int failures = 0;
  rounds_of(2, 4, [&] { return a2a_stream(a2a_url); }, failures);  // warm-up
  std::printf("stream_latency: %d rounds; ms from the model server sending its answer to the client holding it\n",
              rounds);
  for (int streams : counts) {
    std::printf("  %3d stream%s:\n", streams, streams == 1 ? "" : "s");
    for (bool at_once : {true, false}) {
      if (at_once) {
        stamping.answer_at_once();
      } else {
        stamping.answer_rounds_of(streams, std::chrono::milliseconds(50));
      }
      auto direct = rounds_of(rounds, streams, [&] { return direct_call(model_url + "/chat/completions"); }, failures);
      auto through = rounds_of(rounds, streams, [&] { return a2a_stream(a2a_url); }, failures);
      print_row(at_once ? "at once" : "open", direct, through);
    }
  }
  if (failures) std::printf("  %d requests carried no stamped answer\n", failures);
  served.stop();
  model.stop();
  return failures == 0 ? 0 : 1;
}
