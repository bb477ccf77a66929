#include "tarn_agents/platform/common/secret_redaction.hpp"

#include <gtest/gtest.h>

#include <optional>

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

// Registrations are counted: a text stays looked for until each holder has
// let go of it, and one registered for the process never leaves.
TEST(SecretRedaction, AForgottenSecretStaysRedactedWhileAnotherHolderKeepsIt) {
  const std::string kept = "<scoped-secret-kept-for-good>";
  common::register_secret("scoped-secret-kept-for-good");
  { common::ScopedSecret scoped("scoped-secret-kept-for-good"); }
  EXPECT_EQ(common::redact_secrets(kept), "<[redacted]>");

  const std::string twice = "<scoped-secret-held-twice>";
  std::optional<common::ScopedSecret> first("scoped-secret-held-twice");
  std::optional<common::ScopedSecret> second("scoped-secret-held-twice");
  first.reset();
  EXPECT_EQ(common::redact_secrets(twice), "<[redacted]>");
  common::ScopedSecret moved = std::move(*second);
  second.reset();  // a moved-from registration holds nothing
  EXPECT_EQ(common::redact_secrets(twice), "<[redacted]>");
  moved = common::ScopedSecret("scoped-secret-replacing-it");
  EXPECT_EQ(common::redact_secrets(twice), twice);
  EXPECT_EQ(common::redact_secrets("scoped-secret-replacing-it"), "[redacted]");

  const std::string pem =
      "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANscopedline1\nBKcwggSjAgEAscopedline2\n-----END PRIVATE KEY-----\n";
  const std::size_t before = common::registered_secret_count();
  { common::ScopedSecret key(pem); }
  EXPECT_EQ(common::registered_secret_count(), before);  // the key's lines went with it
  EXPECT_EQ(common::redact_secrets("MIIEvQIBADANscopedline1"), "MIIEvQIBADANscopedline1");
}

}  // namespace
