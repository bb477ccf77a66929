#pragma once
// The providers with a wire of their own, each with its scripted fake and
// the way to build an invoker against it, so that one test body checks what
// every provider must do alike.

#include "fakes/anthropic/anthropic_wire.hpp"
#include "fakes/bedrock/bedrock_wire.hpp"
#include "fakes/google/google_wire.hpp"
#include "fakes/openai/scoped_env.hpp"
#include "fakes/scripted/scripted_server.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/tarn_core/event_emitter.hpp"
#include "tarn_agents/platform/tarn_core/stream_event_handler.hpp"
#include "tarn_agents/platform/tarn_inference/bedrock/event_stream.hpp"
#include "tarn_agents/platform/tarn_inference/builder.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn_agents::tarn_inference::testing {

namespace json = boost::json;

struct ProviderCase {
  std::string name;
  std::function<std::shared_ptr<fake_scripted::Wire>()> wire;
  // An invoker of this provider talking to the fake at `base_url`.
  std::function<LMInvokerPtr(const std::string& base_url, const LMInvokerConfig& config)> build;
  // A streamed body cut before the answer is complete, and one whose
  // event is not JSON, with the content type they are sent with.
  std::string stream_content_type;
  std::string cut_stream;
  std::string unreadable_stream;
};

inline void PrintTo(const ProviderCase& c, std::ostream* out) { *out << c.name; }

inline LMInvokerConfig config_with(int max_retries, double timeout = 10.0) {
  LMInvokerConfig c;
  c.values["output_analytics"] = true;
  c.retry_config = tarn_core::RetryConfig{max_retries, timeout};
  return c;
}

inline LMOutput invoke_plain(BaseLMInvoker& invoker, std::vector<Message> messages) {
  return std::get<LMOutput>(aio::run_blocking([&] { return invoker.invoke(messages); }));
}

struct Streamed {
  LMOutput output;
  std::vector<std::string> texts;  // the values of the "response" events, in order
};

// Invokes with an event emitter, so the answer is streamed, and collects the
// text events it emitted.
inline Streamed invoke_streaming(BaseLMInvoker& invoker, std::vector<Message> messages) {
  auto handler = tarn_core::StreamEventHandler::create("test");
  auto emitter = std::make_shared<tarn_core::EventEmitter>(std::vector<tarn_core::EventHandlerPtr>{handler});
  auto result = aio::run_blocking([&] { return invoker.invoke(messages, emitter); });
  emitter->close_now();
  Streamed out{std::get<LMOutput>(result), {}};
  out.texts = aio::run_blocking([&]() -> aio::awaitable<std::vector<std::string>> {
    std::vector<std::string> texts;
    auto items = handler->stream();
    while (auto item = co_await items.next()) {
      auto event = json::parse(*item).as_object();
      texts.emplace_back(event.at("value").as_string());
    }
    co_return texts;
  });
  return out;
}

inline ProviderCase anthropic_case() {
  return ProviderCase{
      "anthropic",
      &fake_anthropic::wire,
      [](const std::string& base_url, const LMInvokerConfig& config) {
        fake_openai::ScopedEnv base("ANTHROPIC_BASE_URL", base_url);
        return build_lm_invoker("anthropic/claude-sonnet-4-5", std::string("sk-ant-test"), config);
      },
      "text/event-stream",
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":3}}}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
      "{\"type\":\"text\",\"text\":\"\"}}\n\nevent: content_block_delta\ndata: {\"type\":\"content_block_delta\","
      "\"index\":0,\"delta\":{\"type\":\"text_de",
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n"
      "event: content_block_delta\ndata: not json at all\n\n",
  };
}

// A fresh RSA key in PEM form (made once per test program: slow under ASan).
inline const std::string& test_private_key_pem() {
  static const std::string pem = [] {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return text;
  }();
  return pem;
}

inline json::object service_account_fields(const std::string& token_uri) {
  return json::object{{"type", "service_account"},
                      {"project_id", "tarn-test"},
                      {"private_key_id", "key-1"},
                      {"private_key", test_private_key_pem()},
                      {"client_email", "agent@tarn-test.iam.gserviceaccount.com"},
                      {"token_uri", token_uri}};
}

// Writes a service-account file for the fake's token address; returns its path.
inline std::string write_service_account(const std::string& base_url) {
  auto path = std::filesystem::temp_directory_path() / ("tarn-sa-" + std::to_string(::getpid()) + ".json");
  std::ofstream(path) << json::serialize(service_account_fields(base_url + "/token"));
  return path.string();
}

inline ProviderCase gemini_case() {
  return ProviderCase{
      "gemini",
      [] { return fake_google::wire(); },
      [](const std::string& base_url, const LMInvokerConfig& config) {
        fake_openai::ScopedEnv base("GOOGLE_GEMINI_BASE_URL", base_url);
        return build_lm_invoker("google/gemini-2.5-flash", std::string("gemini-test-key"), config);
      },
      "text/event-stream",
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hel\"}],\"role\":\"model\"}}]}\n\n"
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"te",
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hel\"}]}}]}\n\ndata: {not json\n\n",
  };
}

inline ProviderCase vertex_case() {
  auto vertex = gemini_case();
  vertex.name = "vertex";
  vertex.build = [](const std::string& base_url, const LMInvokerConfig& config) {
    fake_openai::ScopedEnv base("GOOGLE_VERTEX_BASE_URL", base_url);
    return build_lm_invoker("google/gemini-2.5-pro", write_service_account(base_url), config);
  };
  return vertex;
}

inline json::object bedrock_credentials() {
  return json::object{{"access_key_id", fake_bedrock::TEST_KEY.access_key_id},
                      {"secret_access_key", fake_bedrock::TEST_KEY.secret_access_key},
                      {"region", "us-east-1"}};
}

inline std::string bedrock_event(const std::string& type, const std::string& payload) {
  return bedrock::encode_event_message(
      {{":event-type", type}, {":content-type", "application/json"}, {":message-type", "event"}}, payload);
}

inline ProviderCase bedrock_case() {
  return ProviderCase{
      "bedrock",
      [] { return fake_bedrock::wire(); },
      [](const std::string& base_url, const LMInvokerConfig& config) {
        fake_openai::ScopedEnv base("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", base_url);
        return build_lm_invoker("bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0", bedrock_credentials(), config);
      },
      "application/vnd.amazon.eventstream",
      bedrock_event("messageStart", R"({"role":"assistant"})") +
          bedrock_event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"Hel"}})").substr(0, 30),
      bedrock_event("messageStart", R"({"role":"assistant"})") + bedrock_event("contentBlockDelta", "not json"),
  };
}

inline std::vector<ProviderCase> provider_cases() {
  return {anthropic_case(), gemini_case(), vertex_case(), bedrock_case()};
}

}  // namespace tarn_agents::tarn_inference::testing
