// The HTTP client's readers of streamed bodies (server-sent events, lines,
// JSON lines): whatever the body and however it is cut into chunks, they end
// with the same items or the same refusal (a ValueError), never anything
// else; no line or event beyond the limit is held.
//
// Input: the first byte picks the chunk sizes, the rest is the body.

#include "fuzz_check.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/sse.hpp"

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

namespace {

constexpr std::size_t LIMIT = 64;  // small, so that inputs reach it

std::vector<std::string> cut(std::string_view body, std::uint8_t seed) {
  std::vector<std::string> chunks;
  std::size_t step = 1 + seed % 7;
  while (!body.empty()) {
    const std::size_t n = std::min(step, body.size());
    chunks.emplace_back(body.substr(0, n));
    body.remove_prefix(n);
    step = 1 + (step * 5 + seed) % 11;
  }
  return chunks;
}

aio::AsyncGenerator<std::string> chunks_of(std::vector<std::string> chunks) {
  return aio::AsyncGenerator<std::string>(
      [chunks = std::move(chunks)](aio::Yield<std::string> yield) -> aio::awaitable<void> {
        for (const auto& chunk : chunks) {
          std::string copy = chunk;
          co_await yield(std::move(copy));
        }
      });
}

// What a reader gave: its items in one text, and whether it refused.
struct Outcome {
  std::string items;
  bool refused = false;
  bool operator==(const Outcome&) const = default;
};

template <class Item, class Describe>
aio::awaitable<Outcome> drain(aio::AsyncGenerator<Item> reader, Describe describe) {
  Outcome out;
  try {
    while (auto item = co_await reader.next()) out.items += describe(*item) + '\x1e';
  } catch (const common::ValueError&) {
    out.refused = true;
  }
  co_return out;
}

std::string describe_event(const net::SseEvent& e) {
  if (e.data.size() > LIMIT) fuzz::broken("an event's data beyond the limit");
  return e.event + '\x1f' + e.data + '\x1f' + e.id;
}

std::string describe_line(const std::string& line) {
  if (line.size() > LIMIT) fuzz::broken("a line beyond the limit");
  return line;
}

std::string describe_json(const boost::json::value& value) { return fuzz::written(value); }

aio::awaitable<Outcome> read_events(std::vector<std::string> chunks) {
  co_return co_await drain(net::read_sse(chunks_of(std::move(chunks)), LIMIT), describe_event);
}
aio::awaitable<Outcome> read_lines(std::vector<std::string> chunks) {
  co_return co_await drain(net::read_lines(chunks_of(std::move(chunks)), LIMIT), describe_line);
}
aio::awaitable<Outcome> read_json(std::vector<std::string> chunks) {
  co_return co_await drain(net::read_json_lines(chunks_of(std::move(chunks)), LIMIT), describe_json);
}

template <class Read>
void same_however_cut(std::string_view body, std::uint8_t seed, Read read, const char* reader) {
  std::vector<std::string> whole;
  if (!body.empty()) whole.emplace_back(body);
  const Outcome at_once = aio::run_blocking([&] { return read(whole); });
  const Outcome in_pieces = aio::run_blocking([&] { return read(cut(body, seed)); });
  if (!(at_once == in_pieces))
    fuzz::broken(reader, "whole: " + at_once.items + (at_once.refused ? " (refused)" : "") +
                             "\npieces: " + in_pieces.items + (in_pieces.refused ? " (refused)" : ""));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t seed = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  same_however_cut(body, seed, read_events, "server-sent events depend on the chunking");
  same_however_cut(body, seed, read_lines, "lines depend on the chunking");
  same_however_cut(body, seed, read_json, "JSON lines depend on the chunking");
  return 0;
}
