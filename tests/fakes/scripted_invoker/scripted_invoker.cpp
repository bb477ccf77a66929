#include "fakes/scripted_invoker/scripted_invoker.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace scripted_invoker {

namespace json = boost::json;
namespace aio = tarn_agents::aio;

namespace {

class ScriptedInvoker : public ti::BaseLMInvoker {
 public:
  ScriptedInvoker(ScriptedModel* model, ti::ModelId id, ti::LMInvokerConfig config)
      : BaseLMInvoker(std::move(id), std::move(config)), model_(model) {}

 protected:
  aio::awaitable<ti::LMOutput> invoke_model(std::vector<ti::Message> messages, const std::vector<ti::ToolDefinition>& tools,
                                            std::shared_ptr<tarn_agents::tarn_core::EventEmitter>) override {
    Request request{model_name(), std::move(messages), tools, default_hyperparameters()};
    auto step = model_->next(std::move(request));
    if (step.error) throw tarn_agents::common::RuntimeError(*step.error);
    ti::LMOutput output;
    output.response = step.text;
    output.tool_calls = step.calls;
    output.finish_reason = step.calls.empty() ? "stop" : "tool_calls";
    co_return output;
  }

 private:
  ScriptedModel* model_;
};

}  // namespace

Step say(std::string text) { return Step{std::move(text), {}, std::nullopt}; }

Step call(std::string name, json::object args, std::string id) {
  if (id.empty()) id = "call_" + name;
  return Step{{}, {ti::ToolCall{std::move(id), std::move(name), std::move(args)}}, std::nullopt};
}

Step calls(std::vector<ti::ToolCall> calls) { return Step{{}, std::move(calls), std::nullopt}; }

Step fail(std::string message) { return Step{{}, {}, std::move(message)}; }

ScriptedModel::ScriptedModel(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {
  builder_.emplace([this](const ti::ModelIdInput& id, const ti::Credentials&, const ti::LMInvokerConfig& config) {
    ti::ModelId model_id = std::holds_alternative<ti::ModelId>(id) ? std::get<ti::ModelId>(id)
                                                                    : ti::ModelId::from_string(std::get<std::string>(id));
    return std::make_shared<ScriptedInvoker>(this, std::move(model_id), config);
  });
}

ScriptedModel::~ScriptedModel() = default;

void ScriptedModel::add(Step step) {
  std::lock_guard lock(mutex_);
  steps_.push_back(std::move(step));
}

void ScriptedModel::set_default(Step step) {
  std::lock_guard lock(mutex_);
  default_ = std::move(step);
}

std::vector<Request> ScriptedModel::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedModel::calls() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

Step ScriptedModel::next(Request request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  if (!steps_.empty()) {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    return step;
  }
  if (default_) return *default_;
  return fail("the script has no step left");
}

std::string text_of(const ti::Message& message) {
  std::string text;
  for (const auto& content : message.contents)
    if (const auto* value = std::get_if<json::value>(&content))
      if (value->is_string()) text += value->as_string();
  return text;
}

}  // namespace scripted_invoker
