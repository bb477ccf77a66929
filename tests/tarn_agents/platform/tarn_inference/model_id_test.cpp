#include "tarn_agents/platform/tarn_inference/schema.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

namespace common = tarn_agents::common;

namespace tarn_agents::tarn_inference {
namespace {

struct Parsed {
  const char* text;
  ModelProvider provider;
  const char* name;
  const char* path;
};

TEST(ModelId, ParsesProviderNameAndBaseAddress) {
  const Parsed cases[] = {
      {"openai/gpt-4o-mini", ModelProvider::OPENAI, "gpt-4o-mini", ""},
      {"anthropic/claude-3-5-sonnet-latest", ModelProvider::ANTHROPIC, "claude-3-5-sonnet-latest", ""},
      {"google/gemini-2.0-flash", ModelProvider::GOOGLE, "gemini-2.0-flash", ""},
      {"openai-compatible/https://api.deepseek.com/v1:deepseek-chat", ModelProvider::OPENAI_COMPATIBLE,
       "deepseek-chat", "https://api.deepseek.com/v1"},
      // A port is part of the address; the name may hold "/" and ":".
      {"openai-compatible/http://localhost:8000/v1:llama3:8b", ModelProvider::OPENAI_COMPATIBLE, "llama3:8b",
       "http://localhost:8000/v1"},
      {"openai-compatible/https://api.together.xyz/v1:meta-llama/Llama-3.3-70B", ModelProvider::OPENAI_COMPATIBLE,
       "meta-llama/Llama-3.3-70B", "https://api.together.xyz/v1"},
      {"azure-openai/https://res.openai.azure.com:my-deployment", ModelProvider::AZURE_OPENAI, "my-deployment",
       "https://res.openai.azure.com"},
      // A port with no path after it: the digits before the next ':' are the port.
      {"openai-compatible/http://localhost:8000:llama3", ModelProvider::OPENAI_COMPATIBLE, "llama3",
       "http://localhost:8000"},
      {"openai-compatible/http://localhost:11434:llama3:8b", ModelProvider::OPENAI_COMPATIBLE, "llama3:8b",
       "http://localhost:11434"},
      {"azure-openai/https://x.openai.azure.com:443:dep", ModelProvider::AZURE_OPENAI, "dep",
       "https://x.openai.azure.com:443"},
      // A name made of digits after a port, and a tagged name without a port.
      {"openai-compatible/http://localhost:8000:2024", ModelProvider::OPENAI_COMPATIBLE, "2024",
       "http://localhost:8000"},
      {"openai-compatible/http://localhost:llama3:8b", ModelProvider::OPENAI_COMPATIBLE, "llama3:8b",
       "http://localhost"},
      // Digits after a ':' in the path are not a port.
      {"openai-compatible/https://h.example/v1:7/model", ModelProvider::OPENAI_COMPATIBLE, "7/model",
       "https://h.example/v1"},
      // The colons of a bracketed IPv6 host belong to the address.
      {"openai-compatible/http://[::1]:8000:llama3", ModelProvider::OPENAI_COMPATIBLE, "llama3",
       "http://[::1]:8000"},
      {"openai-compatible/http://[::1]/v1:llama3", ModelProvider::OPENAI_COMPATIBLE, "llama3", "http://[::1]/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = ModelId::from_string(c.text);
    EXPECT_EQ(id.provider, c.provider);
    EXPECT_EQ(id.name, c.name);
    EXPECT_EQ(id.path, c.path);
    EXPECT_EQ(id.to_string(), c.text);
    EXPECT_EQ(ModelId::from_string(id.to_string()), id);
  }
}

TEST(ModelId, TextFormOfAnAddressWithAPortAndNoPathReadsBack) {
  const ModelId ids[] = {
      {ModelProvider::OPENAI_COMPATIBLE, "llama3", "http://localhost:8000"},
      {ModelProvider::OPENAI_COMPATIBLE, "llama3:8b", "http://127.0.0.1:11434"},
      {ModelProvider::AZURE_OPENAI, "dep", "https://x.openai.azure.com:443"},
  };
  for (const auto& id : ids) {
    SCOPED_TRACE(id.to_string());
    EXPECT_EQ(ModelId::from_string(id.to_string()), id);
  }
}

TEST(ModelId, RefusesTextsThatDoNotParse) {
  for (const char* text : {"gpt-4o", "unknown/model", "openai/", "OpenAI/gpt-4o", "openai-compatible/deepseek-chat",
                           "openai-compatible/https://api.deepseek.com/v1", "azure-openai/my-deployment",
                           "openai-compatible/http://localhost:8000",
                           "azure-openai/https://x.openai.azure.com:443", "openai-compatible/http://[::1"}) {
    SCOPED_TRACE(text);
    try {
      ModelId::from_string(text);
      ADD_FAILURE() << "parsed";
    } catch (const common::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos);
    }
  }
}

TEST(ModelProvider, TextValues) {
  EXPECT_EQ(to_string(ModelProvider::OPENAI), "openai");
  EXPECT_EQ(to_string(ModelProvider::OPENAI_COMPATIBLE), "openai-compatible");
  EXPECT_EQ(to_string(ModelProvider::AZURE_OPENAI), "azure-openai");
  EXPECT_EQ(to_string(ModelProvider::ANTHROPIC), "anthropic");
  EXPECT_EQ(model_provider_from_string("google"), ModelProvider::GOOGLE);
  EXPECT_THROW(model_provider_from_string("Google"), common::ValueError);
}

}  // namespace
}  // namespace tarn_agents::tarn_inference
