#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/tarn_core/event_emitter.hpp"
#include "tarn_agents/platform/tarn_core/stream_event_handler.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace tarn_core = tarn_agents::tarn_core;

namespace {

using tarn_core::EventEmitter;
using tarn_core::StreamEventHandler;

aio::awaitable<std::vector<boost::json::value>> read_all(aio::AsyncGenerator<std::string> stream) {
  std::vector<boost::json::value> out;
  while (auto item = co_await stream.next()) out.push_back(boost::json::parse(*item));
  co_return out;
}

// Emits "a", "b", then closes, with a pause between each so the reader parks.
aio::awaitable<void> emit_slowly(EventEmitter& emitter) {
  emitter.emit("a");
  co_await aio::yield_now();
  emitter.emit(boost::json::object{{"k", 1}}, tarn_core::EventType::DATA, tarn_core::EventLevel::DEBUG);
  co_await aio::yield_now();
  co_await emitter.close();
}

aio::awaitable<std::vector<boost::json::value>> emit_and_read(std::shared_ptr<StreamEventHandler> handler,
                                                              EventEmitter& emitter) {
  auto ex = co_await aio::current_executor();
  boost::asio::co_spawn(ex, emit_slowly(emitter), boost::asio::detached);
  co_return co_await read_all(handler->stream());
}

TEST(StreamEventHandler, DeliversEventsInOrderAndEndsAfterClose) {
  auto handler = StreamEventHandler::create("agent_StreamHandler");
  EventEmitter emitter({handler});
  auto items = aio::run_blocking([&] { return emit_and_read(handler, emitter); });
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], boost::json::parse(R"({"type":"response","level":"INFO","value":"a"})"));
  EXPECT_EQ(items[1], boost::json::parse(R"({"type":"data","level":"DEBUG","value":{"k":1}})"));
}

TEST(StreamEventHandler, ItemsEmittedBeforeReadingAreKeptUntilRead) {
  auto handler = StreamEventHandler::create();
  EventEmitter emitter({handler});
  emitter.emit("x");
  emitter.emit("y");
  emitter.close_now();
  emitter.emit("dropped after close");
  aio::run_blocking([&] { return emitter.close(); });  // a second close is harmless
  auto items = aio::run_blocking([&] { return read_all(handler->stream()); });
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("value"), "x");
  EXPECT_EQ(items[1].at("value"), "y");
}

TEST(StreamEventHandler, EventsFromAnotherThreadWakeTheReader) {
  auto handler = StreamEventHandler::create();
  EventEmitter emitter({handler});
  constexpr int kCount = 200;
  std::thread producer;
  auto items = aio::run_blocking([&]() -> aio::awaitable<std::vector<boost::json::value>> {
    producer = std::thread([&] {
      for (int i = 0; i < kCount; ++i) emitter.emit(i);
      emitter.close_now();
    });
    co_return co_await read_all(handler->stream());
  });
  producer.join();
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(items[i].at("value"), i);
}

// A reader on an io_context that several threads run (on a strand, as a
// generator's reader must be), with emitters on threads of their own: every
// value arrives, each emitter's values in the order it emitted them, and the
// stream ends after close().
TEST(StreamEventHandler, AReaderOnAMultiThreadedContextGetsEveryValueInOrder) {
  constexpr int kRunners = 4;
  constexpr int kEmitters = 4;
  constexpr int kPerEmitter = 2000;
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> runners;
  for (int i = 0; i < kRunners; ++i) runners.emplace_back([&] { io.run(); });

  auto handler = StreamEventHandler::create();
  EventEmitter emitter({handler});
  auto items = boost::asio::co_spawn(boost::asio::make_strand(io), read_all(handler->stream()), boost::asio::use_future);
  std::vector<std::thread> emitters;
  for (int t = 0; t < kEmitters; ++t) {
    emitters.emplace_back([&, t] {
      for (int i = 0; i < kPerEmitter; ++i) emitter.emit(boost::json::array{t, i});
    });
  }
  for (auto& e : emitters) e.join();
  emitter.close_now();

  bool ended = items.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  work.reset();
  if (!ended) io.stop();
  for (auto& r : runners) r.join();
  ASSERT_TRUE(ended) << "the stream did not end after close()";

  auto values = items.get();
  ASSERT_EQ(values.size(), static_cast<std::size_t>(kEmitters * kPerEmitter));
  std::vector<std::int64_t> next(kEmitters, 0);
  for (const auto& v : values) {
    const auto& pair = v.at("value").as_array();
    auto t = pair.at(0).as_int64();
    ASSERT_EQ(pair.at(1).as_int64(), next[t]) << "emitter " << t;
    ++next[t];
  }
}

TEST(StreamEventHandler, ClosingTheStreamWhileParkedEndsItCleanly) {
  auto handler = StreamEventHandler::create();
  EventEmitter emitter({handler});
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto stream = handler->stream();
    emitter.emit("first");
    auto first = co_await stream.next();
    EXPECT_TRUE(first.has_value());
    auto ex = co_await aio::current_executor();
    // Park the reader, then close the stream from outside.
    boost::asio::co_spawn(ex, [&]() -> aio::awaitable<void> { co_await stream.aclose(); }, boost::asio::detached);
    co_await aio::yield_now();
  });
  // Events after the reader has gone are still accepted.
  emitter.emit("late");
  emitter.close_now();
}

TEST(EventEmitter, ForwardsToEveryHandlerAndRefusesNullHandlers) {
  auto a = StreamEventHandler::create("a");
  auto b = StreamEventHandler::create("b");
  EventEmitter emitter({a, b});
  emitter.emit("v");
  emitter.close_now();
  EXPECT_EQ(aio::run_blocking([&] { return read_all(a->stream()); }).size(), 1u);
  EXPECT_EQ(aio::run_blocking([&] { return read_all(b->stream()); }).size(), 1u);
  EXPECT_THROW(EventEmitter({a, nullptr}), common::ValueError);
}

}  // namespace
