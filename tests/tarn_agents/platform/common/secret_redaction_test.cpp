#include "tarn_agents/platform/common/secret_redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace common = tarn_agents::common;

namespace {

TEST(SecretRedaction, EveryRegisteredCredentialIsReplacedWherePresent) {
  common::register_secret("sk-redaction-test-0001");
  common::register_secret("sk-redaction-test-0001-longer");  // holds the first: replaced whole
  common::register_secret("short");                          // too short to look for
  struct Case {
    std::string text;
    std::string redacted;
  };
  const Case cases[] = {
      {"Incorrect API key provided: sk-redaction-test-0001.", "Incorrect API key provided: [redacted]."},
      {"sk-redaction-test-0001sk-redaction-test-0001", "[redacted][redacted]"},
      {"key=sk-redaction-test-0001-longer;", "key=[redacted];"},
      {"a short text stays", "a short text stays"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(common::redact_secrets(c.text), c.redacted) << c.text;
}

TEST(SecretRedaction, AKeyInSeveralLinesIsFoundWholeOrLineByLine) {
  const std::string pem =
      "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n"
      "-----END PRIVATE KEY-----\n";
  common::register_secret(pem);
  EXPECT_EQ(common::redact_secrets("key: " + pem), "key: [redacted]");
  // As a JSON body writes it, with its line breaks escaped.
  EXPECT_EQ(common::redact_secrets(R"({"private_key": "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n)"
                                   R"(BKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n-----END PRIVATE KEY-----\n"})"),
            R"({"private_key": "-----BEGIN PRIVATE KEY-----\n[redacted]\n[redacted]\n-----END PRIVATE KEY-----\n"})");
}

TEST(SecretRedaction, RegisteringWhileOtherThreadsRedactIsSafe) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        auto secret = "thread-secret-" + std::to_string(t) + "-" + std::to_string(i);
        common::register_secret(secret);
        EXPECT_EQ(common::redact_secrets("<" + secret + ">"), "<[redacted]>");
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
