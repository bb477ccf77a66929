// bench_stream_latency [rounds] [stream counts...]   (default: 20 rounds of 1 and of 100)
//
// In one process: the stamping model server (stamping_model.hpp), a ReAct
// agent using it served over A2A on all cores, and a client. Each round opens
// the given number of concurrent streams at once, both ways in turn:
//   direct  the model's streamed answer read straight from the model server
//           (the floor: the same HTTP and server-sent-event stack, no agent);
//   A2A     `message/stream` to the served agent; the answer's artifact event.
// The latency of a stream is from the moment the model server sends the chunk
// to the moment the client holds the event carrying it. Prints p50 and p99 of
// both and what the agent and the A2A server add.

#include "stamping_model.hpp"
#include "percentile.hpp"

#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/logging/logger_manager.hpp"

#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/logging/level.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/net/server.hpp"
#include "tarn_agents/platform/net/sse.hpp"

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

// Milliseconds from the chunk's sending to its arrival; negative when no
// event carried it.
aio::awaitable<double> direct_stream(std::string url) {
  net::Headers headers{{"Content-Type", "application/json"}};
  auto response = co_await net::Client().stream(
      {"POST", url, headers, R"({"model":"bench","stream":true,"messages":[{"role":"user","content":"hi"}]})"});
  auto events = net::read_sse(response.body());
  double ms = -1;
  while (auto event = co_await events.next())
    if (auto sent = bench::stamp_in(event->data); sent && ms < 0) ms = ms_since(*sent);
  co_return ms;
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

template <class Open>
std::vector<double> rounds_of(int rounds, int streams, Open open, int& failures) {
  std::vector<double> all;
  for (int r = 0; r < rounds; ++r) {
    auto times = aio::run_blocking([&]() -> aio::awaitable<std::vector<double>> {
      aio::CompletionQueue<double> queue(co_await aio::current_executor());
      for (int i = 0; i < streams; ++i) queue.spawn(open());
      std::vector<double> out;
      while (auto done = co_await queue.next()) out.push_back(done->second);
      co_return out;
    });
    for (double ms : times) {
      if (ms < 0) ++failures;
      else all.push_back(ms);
    }
  }
  std::sort(all.begin(), all.end());
  return all;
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
  bench::mount_stamping_model(model);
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
  std::printf("stream_latency: %d rounds; ms from the model server sending a chunk to the client holding it\n",
              rounds);
  for (int streams : counts) {
    auto direct = rounds_of(rounds, streams, [&] { return direct_stream(model_url + "/chat/completions"); }, failures);
    auto through = rounds_of(rounds, streams, [&] { return a2a_stream(a2a_url); }, failures);
    std::printf("  %3d streams: direct p50 %.3f p99 %.3f   A2A p50 %.3f p99 %.3f   added p50 %.3f p99 %.3f\n",
                streams, percentile(direct, 50), percentile(direct, 99), percentile(through, 50),
                percentile(through, 99), percentile(through, 50) - percentile(direct, 50),
                percentile(through, 99) - percentile(direct, 99));
  }
  if (failures) std::printf("  %d streams carried no stamped event\n", failures);
  served.stop();
  model.stop();
  return failures == 0 ? 0 : 1;
}
