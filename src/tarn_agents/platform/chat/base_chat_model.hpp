#pragma once
// The chat-model interface: a list of messages in, one AI message out, with
// tools bound to a copy of the model and answers optionally streamed.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"

#include <memory>
#include <string>

namespace tarn_agents::chat {

class BaseChatModel : public std::enable_shared_from_this<BaseChatModel> {
 public:
  BaseChatModel() = default;
  virtual ~BaseChatModel() = default;
  BaseChatModel(const BaseChatModel&) = delete;
  BaseChatModel& operator=(const BaseChatModel&) = delete;

  // A model that offers these tools at every call; this model is unchanged.
  // Models without tool support raise NotImplementedError.
  virtual std::shared_ptr<BaseChatModel> bind_tools(const Tools& tools) const;

  // The answer to `messages`. When the run has callbacks, the answer is
  // streamed and every piece reported to them before the joined message is
  // returned.
  aio::awaitable<MessagePtr> ainvoke(Messages messages, RunConfig config = {});

  // The answer as it arrives, piece by piece (AI chunks).
  aio::AsyncGenerator<MessagePtr> astream(Messages messages, RunConfig config = {});

 protected:
  // One whole answer.
  virtual aio::awaitable<MessagePtr> agenerate(Messages messages, RunConfig config) = 0;
  // The answer in pieces; by default the whole answer as one piece.
  virtual aio::AsyncGenerator<MessagePtr> astream_pieces(Messages messages, RunConfig config);
};

using ChatModelPtr = std::shared_ptr<BaseChatModel>;

}  // namespace tarn_agents::chat
