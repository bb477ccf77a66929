#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/ordo_core/pii_masker.hpp"
#include "tarn_agents/platform/ordo_core/regex_pii_logger_handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace logkit = tarn_agents::logkit;
namespace ordo_core = tarn_agents::ordo_core;

namespace {

using ordo_core::mask_pii;

TEST(MaskPii, HidesPersonalDataAndLeavesOrdinaryTextAlone) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto c : {
           Case{"mail ann.lee+x@example.co.id now", "mail [REDACTED_EMAIL] now"},
           Case{"key sk-proj-abcdefghijklmnop1234 used", "key [REDACTED_API_KEY] used"},
           Case{"api_key=abcd1234efgh&x=1", "api_key=[REDACTED_API_KEY]&x=1"},
           Case{R"({"password": "hunter22"})", R"({"password": "[REDACTED_API_KEY]"})"},
           Case{"Authorization: Bearer eyJhbGciOi.abc.def", "Authorization: Bearer [REDACTED_API_KEY]"},
           Case{"card 4111 1111 1111 1111 ok", "card [REDACTED_CARD] ok"},
           Case{"not a card 4111 1111 1111 1112", "not a card 4111 1111 1111 1112"},
           Case{"call +62 812-3456-7890 or 0812 3456 789", "call [REDACTED_PHONE] or [REDACTED_PHONE]"},
           Case{"at 2025-03-04 05:06:07 took 1700000000 ms", "at 2025-03-04 05:06:07 took 1700000000 ms"},
           Case{"tool table_generator finished in 2.5s", "tool table_generator finished in 2.5s"},
           Case{"ktp 3174052509880007\n", "ktp [REDACTED_NATIONAL_ID]\n"},
           Case{"npwp 09.254.294.3-407.000.", "npwp [REDACTED_TAX_ID]."},
           Case{"id 3174052509880007123 and v1.3174052509880007", "id 3174052509880007123 and v1.3174052509880007"},
           Case{"version 12.345.678.9-012.345.6", "version 12.345.678.9-012.345.6"},
           Case{"", ""},
           // Identifiers whose digits alone would pass for a card or a phone.
           Case{"session 37931735-9361-4a7b-b845-ff7857aa1fa4 made", "session 37931735-9361-4a7b-b845-ff7857aa1fa4 made"},
           Case{"task 08123456-7890-4abc-8def-0123456789ab", "task 08123456-7890-4abc-8def-0123456789ab"},
           Case{"task abcdef12-abcd-4abc-8abc-081234567890", "task abcdef12-abcd-4abc-8abc-081234567890"},
           Case{"sha 4111111111111111abcdef0", "sha 4111111111111111abcdef0"},
           Case{"card 4111-1111-1111-1111.", "card [REDACTED_CARD]."},
           Case{"call 0812-3456-789, thanks", "call [REDACTED_PHONE], thanks"},
       }) {
    EXPECT_EQ(mask_pii(c.in), c.out) << c.in;
  }
}

TEST(MaskPii, LongTextsAreScannedWithoutBlowingUp) {
  std::string text(500000, 'a');
  text += " bob@example.com";
  std::string digits(200000, '0');
  auto masked = mask_pii(text);
  EXPECT_EQ(masked, std::string(500000, 'a') + " [REDACTED_EMAIL]");
  EXPECT_EQ(mask_pii(digits), digits);
}

// The quick checks only skip texts a rule cannot match: random texts built
// from the rules' own characters and words mask alike with and without them.
TEST(MaskPii, QuickChecksSkipOnlyTextsWithoutFindings) {
  const std::vector<std::string> pieces = {
      "0", "1", "4", "7", "9", "12", "4111", "3174052509880007", " ", "-", ".", "+", "(", ")", "\t", "\xc2\xa0",
      "a", "f", "K", "_", ":", "=", "@", "x.co", "key", "Token", "secret", "PassWord", "bearer ", "sk-", "ghp_",
      "AKIA", "xoxb-", "AIza", "\"", "'", "&", "ann", "Q7"};
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 30);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    ASSERT_EQ(mask_pii(text), ordo_core::mask_pii_full_scan(text)) << text;
  }
}

class Capture : public logkit::Handler {
 public:
  std::vector<std::string> messages;

 protected:
  void emit(logkit::LogRecord& record) override { messages.push_back(record.msg); }
};

TEST(RegexPiiLoggingHandler, MasksRecordsOfTheLoggerAndItsDescendantsOnce) {
  auto capture = std::make_shared<Capture>();
  auto& parent = logkit::get_logger("pii");
  parent.add_handler(capture);
  ordo_core::init_regex_pii_logging_handler(std::string("pii"), true);
  ordo_core::init_regex_pii_logging_handler(std::string("pii"), true);
  EXPECT_EQ(parent.handlers().size(), 2u);  // installed once, in front
  logkit::get_logger("pii.child").warning("from bob@example.com", {.extra = {{"who", "bob@example.com"}}});
  ASSERT_EQ(capture->messages.size(), 1u);
  EXPECT_EQ(capture->messages[0], "from [REDACTED_EMAIL]");

  ordo_core::init_regex_pii_logging_handler(std::string("pii"), false);
  EXPECT_EQ(parent.handlers().size(), 1u);
  parent.warning("bob@example.com");
  EXPECT_EQ(capture->messages.back(), "bob@example.com");
  parent.clear_handlers();
}

}  // namespace
