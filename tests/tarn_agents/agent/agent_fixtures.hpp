/*
 * Lets tests watch how the base agent resolves models and credentials without calling a real
 * model. A test keeps a RecordingBuilder alive while it constructs or drives a TestAgent; requests
 * for an invoker then pass through the recorder, which stores the arguments and hands back a
 * FakeInvoker. Afterwards the test reads the recorded calls to see which model, credentials and
 * configuration were chosen. The remaining classes are inputs for those decisions and return empty
 * results when run.
 */
#pragma once
// Small stand-ins for the base-agent tests: a concrete agent that opens the
// base agent's internal steps, an invoker that answers nothing, chat-model
// classes whose names steer provider detection, a tool, and a builder that
// records what the base agent asks the inference library to build.

#include "tarn_agents/agent/base_agent.hpp"
#include "tarn_agents/config/langflow_agent_config.hpp"

#include "tarn_agents/platform/tarn_inference/builder.hpp"

#include <memory>
#include <string>
#include <vector>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace tarn_core = tarn_agents::tarn_core;
namespace tarn_inference = tarn_agents::tarn_inference;

namespace tarn_agents::testing {

class TestAgent : public BaseAgent {
 public:
  using BaseAgent::BaseAgent;
  using BaseAgent::auto_detect_credential_type;
  using BaseAgent::detect_provider_from_class;
  using BaseAgent::detect_provider_from_string;
  using BaseAgent::extract_credentials_from_config;
  using BaseAgent::get_credentials;
  using BaseAgent::process_config;

  // The run operations are overridden because the class must be concrete. They return empty
  // results, so they say nothing about real runs.
  AgentRunResult run(std::string, RunArgs) override { return {}; }
  aio::awaitable<AgentRunResult> arun(std::string, RunArgs) override { co_return AgentRunResult{}; }
  aio::AsyncGenerator<AgentStreamChunk> arun_stream(std::string, RunArgs) override {
    return aio::AsyncGenerator<AgentStreamChunk>(
        [](aio::Yield<AgentStreamChunk>) -> aio::awaitable<void> { co_return; });
  }
  void register_a2a_agents(const std::vector<a2a::AgentCard>&) override {}
};

class FakeInvoker : public tarn_inference::BaseLMInvoker {
 public:
  explicit FakeInvoker(tarn_inference::ModelId id, tarn_inference::LMInvokerConfig config = {})
      : BaseLMInvoker(std::move(id), std::move(config)) {}

 protected:
  aio::awaitable<tarn_inference::LMOutput> invoke_model(std::vector<tarn_inference::Message>,
                                                        const std::vector<tarn_inference::ToolDefinition>&,
                                                        std::shared_ptr<tarn_core::EventEmitter>) override {
    co_return tarn_inference::LMOutput{};
  }
};

// The subclasses below add no behaviour and differ in their names alone. The reply is a null
// message, so a test must not read from it.
class NamedChatModel : public chat::BaseChatModel {
 protected:
  aio::awaitable<chat::MessagePtr> agenerate(chat::Messages, chat::RunConfig) override { co_return nullptr; }
};
class ChatOpenAI : public NamedChatModel {};
// This name contains two provider words, so it shows which of them detection prefers; PlainModel
// contains none.
class VertexAnthropicChat : public NamedChatModel {};
class MyAnthropicModel : public NamedChatModel {};
class PlainModel : public NamedChatModel {};

class EchoTool : public chat::BaseTool {
 public:
  explicit EchoTool(std::string name) : BaseTool(std::move(name), "Echoes its input.") {}
  aio::awaitable<chat::ToolOutput> arun(boost::json::object, const chat::RunConfig&) override {
    co_return chat::ToolOutput{};
  }
};

// Keeps the order given and does not remove duplicates: {"a", "a"} gives two separate tools with
// the same name.
inline ToolList tools_named(std::initializer_list<std::string> names) {
  ToolList tools;
  for (const auto& name : names) tools.push_back(std::make_shared<EchoTool>(name));
  return tools;
}

// The members are copies, because the builder receives references that need not outlive the call.
struct BuilderCall {
  tarn_inference::ModelIdInput model_id;
  tarn_inference::Credentials credentials;
  tarn_inference::LMInvokerConfig config;
};

// Replaces the invoker builder while alive; every call is recorded and
// answered with a FakeInvoker for the identifier.
class RecordingBuilder {
 public:
  // The lambda captures this, so the recorder must stay where it was constructed; a copy or move
  // would leave the callback writing to the old object.
  RecordingBuilder()
      : scope_([this](const tarn_inference::ModelIdInput& id, const tarn_inference::Credentials& credentials,
                      const tarn_inference::LMInvokerConfig& config) {
          calls.push_back({id, credentials, config});
          return std::make_shared<FakeInvoker>(parsed(id));
        }) {}

  // Declared before scope_ on purpose. Members are destroyed in reverse order, so the override
  // ends while this vector still exists, and the vector is ready before the override begins.
  std::vector<BuilderCall> calls;

 private:
  // A ModelId passes through unchanged and a string is parsed. A string s that from_string rejects
  // becomes {OPENAI, s, ""}, so the fake can still be built, while the recorded call keeps the
  // original input.
  static tarn_inference::ModelId parsed(const tarn_inference::ModelIdInput& id) {
    if (const auto* model_id = std::get_if<tarn_inference::ModelId>(&id)) return *model_id;
    try {
      return tarn_inference::ModelId::from_string(std::get<std::string>(id));
    } catch (const std::exception&) {
      return tarn_inference::ModelId{tarn_inference::ModelProvider::OPENAI, std::get<std::string>(id), ""};
    }
  }
  tarn_inference::ScopedLMInvokerBuilder scope_;
};

}  // namespace tarn_agents::testing
