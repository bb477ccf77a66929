#pragma once
// ChatOpenAI: a chat model served over the Chat Completions API (OpenAI or
// any compatible endpoint).

#include "tarn_agents/platform/chat/base_chat_model.hpp"
#include "tarn_agents/platform/tarn_inference/openai/chat_completions_client.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace tarn_agents::chat {

struct ChatOpenAIOptions {
  std::string model = "gpt-4o-mini";
  // Else OPENAI_API_KEY; a missing key is a ValueError at construction.
  std::optional<std::string> api_key;
  // Else OPENAI_BASE_URL, else "https://api.openai.com/v1".
  std::optional<std::string> base_url;
  std::optional<double> temperature;
  std::optional<int> max_tokens;
  // Further request fields (top_p, seed, ...).
  boost::json::object model_kwargs;
  int max_retries = 2;
  double timeout = 600.0;  // seconds
};

class ChatOpenAI : public BaseChatModel {
 public:
  explicit ChatOpenAI(ChatOpenAIOptions options = {});
  static std::shared_ptr<ChatOpenAI> create(ChatOpenAIOptions options = {});

  const ChatOpenAIOptions& options() const noexcept { return options_; }
  const Tools& bound_tools() const noexcept { return tools_; }

  std::shared_ptr<BaseChatModel> bind_tools(const Tools& tools) const override;

  // The request body for these messages (without streaming).
  boost::json::object request_body(const Messages& messages) const;

 protected:
  aio::awaitable<MessagePtr> agenerate(Messages messages, RunConfig config) override;
  aio::AsyncGenerator<MessagePtr> astream_pieces(Messages messages, RunConfig config) override;

 private:
  ChatOpenAIOptions options_;
  Tools tools_;
  tarn_inference::openai::ChatCompletionsClient client_;
};

// The Chat Completions form of the conversation.
boost::json::array to_openai_messages(const Messages& messages);

// The AI message for a Chat Completions answer: content, tool calls, usage
// ("input_tokens", "output_tokens", "total_tokens" and detail maps) and
// response metadata ("token_usage", "model_name", "system_fingerprint",
// "finish_reason").
MessagePtr from_openai_completion(const tarn_inference::openai::ChatCompletion& completion, bool as_chunk = false);

}  // namespace tarn_agents::chat
