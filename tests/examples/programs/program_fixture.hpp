#pragma once
// A scripted Chat Completions endpoint for the example programs, with the
// environment pointing them at it, and the run of one program in a working
// directory of its own.

#include "program_run.hpp"

#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <memory>
#include <optional>
#include <string>

namespace example_programs {

namespace json = boost::json;

class ProgramTest : public ::testing::Test {
 protected:
  // Starts the model server answering from `script` (the fake's script
  // format) and points OPENAI_BASE_URL and OPENAI_API_KEY at it.
  void serve_model(const std::string& script) {
    model_ = std::make_unique<fake_openai::FakeOpenAIServer>(fake_openai::parse_script(json::parse(script)));
    model_->start();
    base_url_.emplace("OPENAI_BASE_URL", model_->base_url());
  }

  ProgramRun run(const std::string& program, const std::string& input = "",
                 const std::vector<std::string>& args = {}) {
    return run_example(program, work_.path(), input, args);
  }

  // The text of every message of the model request `index`, one after the other.
  std::string request_text(std::size_t index) const {
    const auto requests = model_->requests();
    return index < requests.size() ? json::serialize(requests[index].body) : std::string();
  }

  fake_openai::FakeOpenAIServer& model() { return *model_; }
  const TempDir& work() const { return work_; }

 private:
  TempDir work_;
  fake_openai::ScopedEnv api_key_{"OPENAI_API_KEY", "sk-programs-test"};
  fake_openai::ScopedEnv no_default_model_{"DEFAULT_MODEL", std::nullopt};
  std::optional<fake_openai::ScopedEnv> base_url_;
  std::unique_ptr<fake_openai::FakeOpenAIServer> model_;
};

}  // namespace example_programs
