#include "tarn_agents/platform/chat/base_chat_model.hpp"
#include "tarn_agents/platform/chat/detail/message_chunks.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;

namespace tarn_agents::chat {
namespace {

namespace json = boost::json;

// Answers with a fixed message; streams it in the pieces given.
class ScriptedModel : public BaseChatModel {
 public:
  ScriptedModel(MessagePtr answer, Messages pieces) : answer_(std::move(answer)), pieces_(std::move(pieces)) {}
  int generated = 0;

 protected:
  aio::awaitable<MessagePtr> agenerate(Messages, RunConfig) override {
    ++generated;
    co_return answer_;
  }
  aio::AsyncGenerator<MessagePtr> astream_pieces(Messages, RunConfig) override {
    if (pieces_.empty()) return BaseChatModel::astream_pieces({}, {});
    return aio::AsyncGenerator<MessagePtr>([pieces = pieces_](aio::Yield<MessagePtr> yield) -> aio::awaitable<void> {
      for (auto piece : pieces) co_await yield(std::move(piece));
    });
  }

 private:
  MessagePtr answer_;
  Messages pieces_;
};

class ChunkSink : public CallbackSink {
 public:
  void on_chat_model_stream(const MessagePtr& chunk) override { texts.push_back(chunk->text()); }
  std::vector<std::string> texts;
};

TEST(ChatModel, WithoutCallbacksGeneratesTheWholeAnswer) {
  auto model = std::make_shared<ScriptedModel>(make_ai_message("whole"), Messages{});
  auto answer = aio::run_blocking([&] { return model->ainvoke({make_human_message("hi")}); });
  EXPECT_EQ(answer->text(), "whole");
  EXPECT_EQ(model->generated, 1);
  EXPECT_THROW(model->bind_tools({}), common::NotImplementedError);
}

TEST(ChatModel, WithCallbacksStreamsReportsAndJoinsThePieces) {
  Messages pieces{make_ai_chunk({.content = "Hel", .id = std::string("run-1")}), make_ai_chunk({.content = "lo"}),
                  make_ai_chunk({.content = "",
                                 .tool_calls = {{std::string("c1"), "f", json::object{}}},
                                 .usage_metadata = json::object{{"input_tokens", 2}, {"output_tokens", 1}, {"total_tokens", 3}},
                                 .response_metadata = json::object{{"finish_reason", "tool_calls"}}})};
  auto model = std::make_shared<ScriptedModel>(nullptr, pieces);
  auto sink = std::make_shared<ChunkSink>();
  RunConfig config;
  config.callbacks = sink;
  auto answer = aio::run_blocking([&] { return model->ainvoke({make_human_message("hi")}, config); });
  EXPECT_EQ(sink->texts, (std::vector<std::string>{"Hel", "lo", ""}));
  EXPECT_FALSE(answer->chunk);
  EXPECT_TRUE(answer->is_ai());
  EXPECT_EQ(answer->text(), "Hello");
  EXPECT_EQ(answer->id, "run-1");
  ASSERT_EQ(answer->tool_calls.size(), 1u);
  EXPECT_EQ(answer->usage_metadata->at("total_tokens"), 3);
  EXPECT_EQ(answer->response_metadata.at("finish_reason"), "tool_calls");
}

TEST(ChatModel, DefaultStreamingGivesTheWholeAnswerAsOneChunk) {
  auto model = std::make_shared<ScriptedModel>(make_ai_message("once"), Messages{});
  auto chunks = aio::run_blocking([&]() -> aio::awaitable<Messages> {
    Messages out;
    auto stream = model->astream({make_human_message("hi")});
    while (auto c = co_await stream.next()) out.push_back(*c);
    co_return out;
  });
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(chunks[0]->chunk);
  EXPECT_EQ(chunks[0]->text(), "once");
}

TEST(MessageChunks, UsageIsAddedUpPerKey) {
  auto sum = add_usage(json::parse(R"({"input_tokens": 1, "output_tokens": 2, "total_tokens": 3,
                                       "input_token_details": {"cache_read": 1}})").as_object(),
                       json::parse(R"({"input_tokens": 4, "output_tokens": 5, "total_tokens": 9,
                                       "input_token_details": {"cache_read": 2, "audio": 1}})").as_object());
  EXPECT_EQ(json::value(sum), json::parse(R"({"input_tokens": 5, "output_tokens": 7, "total_tokens": 12,
                                              "input_token_details": {"cache_read": 3, "audio": 1}})"));
}

}  // namespace
}  // namespace tarn_agents::chat
