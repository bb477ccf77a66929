#include "tarn_agents/platform/common/secret_redaction.hpp"

#include "support/leaked_secret.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <thread>
#include <vector>

namespace common = tarn_agents::common;
using tarn_agents::testing::base64_encoded;
using tarn_agents::testing::leaked_form;
using tarn_agents::testing::percent_encoded;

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

// A peer may echo the key inside an address (percent-encoded) or inside an
// encoded header ("Bearer:<key>" in base64, at any byte place of a 3-byte
// group); every such form is replaced, and of a base64 text exactly the
// characters that depend on the key's bytes alone.
TEST(SecretRedaction, AKeyEchoedPercentEncodedOrInBase64IsFound) {
  const std::string key = "tarn/echo+key=0123456789 abcdef";
  common::register_secret(key);
  std::string plus_for_space = percent_encoded(key);
  plus_for_space.replace(plus_for_space.find("%20"), 3, "+");
  std::string keeping_slash = percent_encoded(key);
  keeping_slash.replace(keeping_slash.find("%2F"), 3, "/");
  const std::string percent_cases[] = {
      "GET /v1/models?api_key=" + percent_encoded(key) + "&page=2",
      "GET /v1/models?api_key=" + percent_encoded(key, /*lower_hex=*/true),
      "api_key=" + plus_for_space + "&x=1",
      "https://host/" + keeping_slash,
  };
  for (const auto& text : percent_cases) {
    const auto redacted = common::redact_secrets(text);
    EXPECT_EQ(leaked_form(redacted, key), "") << redacted;
    EXPECT_NE(redacted.find("[redacted]"), std::string::npos) << redacted;
  }
  for (const std::string before : {"", "a", "ab", "Bearer:", "Basic Bearer:", "xyzw"}) {
    for (const std::string after : {"", "!", "\n tail", "0"}) {
      for (bool url_safe : {false, true}) {
        const std::string encoded = base64_encoded(before + key + after, url_safe);
        const std::size_t first = (8 * before.size() + 5) / 6, end = 8 * (before.size() + key.size()) / 6;
        const std::string expected = encoded.substr(0, first) + "[redacted]" + encoded.substr(end);
        EXPECT_EQ(common::redact_secrets("Authorization: Basic " + encoded), "Authorization: Basic " + expected)
            << "'" << before << "' + key + '" << after << "'" << (url_safe ? " URL-safe" : "");
      }
    }
  }
}

// A short secret's base64 fragments are too short to tell from ordinary
// encoded text; they are not looked for, and ordinary text stays whole
// however many secrets are registered.
TEST(SecretRedaction, OrdinaryTextAndShortBase64FragmentsStayWhole) {
  common::register_secret("8bytekey");
  for (int i = 0; i < 50; ++i) common::register_secret("ordinary-text-secret-" + std::to_string(i) + "-Zq9/x+");
  const std::string texts[] = {
      base64_encoded("8bytekey"),
      base64_encoded("a8bytekey!"),
      "The quick brown fox jumps over the lazy dog; ordinary-text-secret- is no secret by itself.",
      base64_encoded("The quick brown fox jumps over the lazy dog, again and again and again."),
      "%2F%2B%3D %20 ordinary%20text%20with%20escapes",
  };
  for (const auto& text : texts) EXPECT_EQ(common::redact_secrets(text), text);
  EXPECT_EQ(common::redact_secrets("<8bytekey>"), "<[redacted]>");  // the key itself still is
}

// Two credentials found across each other are removed as one stretch: the
// part of either outside the other does not stay.
TEST(SecretRedaction, OverlappingFindsAreRemovedWhole) {
  common::register_secret("overlap-first-0001");
  common::register_secret("first-0001-and-the-second");
  EXPECT_EQ(common::redact_secrets("<overlap-first-0001-and-the-second>"), "<[redacted]>");
  EXPECT_EQ(common::redact_secrets("overlap-first-0001overlap-first-0001"), "[redacted][redacted]");
}

// An answer shown in part is redacted before it is cut, so a key across the
// cut is removed whole; a cut that would end with the beginning of a
// registered form (four characters or more) is moved back before it.
TEST(SecretRedaction, AnExcerptIsRedactedBeforeItIsCut) {
  const std::string key = "sk-proj-Edge0123456789abcdefXYZ";  // 31 characters
  ASSERT_EQ(key.size(), 31u);
  const std::string reserved_key = "edge/key+0123456789=abcdefgh";
  common::register_secret(key);
  common::register_secret(reserved_key);
  const std::string x(600, 'x');
  std::string e_acute;
  for (int i = 0; i < 490; ++i) e_acute += "\u00e9";
  struct Case {
    const char* name;
    std::string text;
    std::string cut_marker;
    std::string expected;
  };
  const Case cases[] = {
      {"the key across the cut", x.substr(0, 490) + key + " tail", "", x.substr(0, 490) + "[redacted]"},
      {"the key just past the cut", x.substr(0, 500) + key, "", x.substr(0, 500)},
      {"the marker across the cut", x.substr(0, 499) + key, "", x.substr(0, 499) + "["},
      {"the peer's own text ends with the key's beginning", x.substr(0, 490) + key.substr(0, 20), "",
       x.substr(0, 490)},
      {"after two-byte characters", e_acute + key.substr(0, 20), "", e_acute},
      {"the percent-encoded key across the cut", x.substr(0, 480) + percent_encoded(reserved_key) + " tail", "...",
       x.substr(0, 480) + "[redacted] tail"},
      {"the percent-encoded key's beginning at the cut", x.substr(0, 490) + percent_encoded(reserved_key).substr(0, 14),
       "...", x.substr(0, 490) + "..."},
      {"a cut in ordinary text", x, "...", x.substr(0, 500) + "..."},
      {"four characters of a key's beginning at the cut", x.substr(0, 496) + key.substr(0, 12) + "!", "",
       x.substr(0, 496)},
      {"three characters tell nothing", x.substr(0, 497) + key.substr(0, 12) + "!", "", x.substr(0, 497) + "sk-"},
      {"nothing to cut", "Denied: " + key, "...", "Denied: [redacted]"},
      {"invalid UTF-8 is replaced", "bad \xff byte", "", "bad \uFFFD byte"},
  };
  for (const auto& c : cases) {
    const auto shown = common::redacted_excerpt(c.text, 500, c.cut_marker);
    EXPECT_EQ(shown, c.expected) << c.name;
    EXPECT_EQ(leaked_form(shown, key), "") << c.name;
    EXPECT_EQ(leaked_form(shown, reserved_key), "") << c.name;
  }
}

}  // namespace
