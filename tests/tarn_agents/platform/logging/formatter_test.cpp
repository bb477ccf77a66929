#include "support/log_capture.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/logging/formatter.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <gtest/gtest.h>

namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace {

logkit::LogRecord sample_record() {
  auto r = logkit::make_record("app.module", logkit::INFO, "hello");
  r.created = logkit::TimePoint(std::chrono::microseconds(1700000000'045678));
  r.attributes["user"] = "ann";
  r.attributes["count"] = 3;
  return r;
}

TEST(Formatter, AppliesPercentTemplates) {
  struct Case {
    const char* fmt;
    const char* expected;
  };
  for (auto c : {Case{"%(message)s", "hello"}, Case{"[%(name)s %(levelname)s] %(message)s", "[app.module INFO] hello"},
                 Case{"%(msecs)03d", "045"}, Case{"%(levelno)d|%(count)05d|%(user)r", "20|00003|'ann'"},
                 Case{"%(user)-5s|%(user)5s|%(message).3s", "ann  |  ann|hel"}, Case{"100%% %(message)s", "100% hello"},
                 Case{"%(created)f", "1700000000.045678"}}) {
    auto r = sample_record();
    EXPECT_EQ(logkit::Formatter(c.fmt).format(r), c.expected) << c.fmt;
  }
}

// A cut through a credential would leave its first part, which no later
// redaction recognises: the text is redacted before it is cut.
TEST(Formatter, APrecisionCutsTheTextAfterRedactingIt) {
  const common::ScopedSecret key("sk-formatter-0123456789abcdef");
  for (auto [fmt, expected] : {std::pair{"%(message).20s", "refused key [redacte"},
                               std::pair{"%(message).100s", "refused key [redacted] for ann"}}) {
    auto r = logkit::make_record("app.module", logkit::INFO, "refused key sk-formatter-0123456789abcdef for ann");
    EXPECT_EQ(logkit::Formatter(fmt).format(r), expected) << fmt;
  }
}

TEST(Formatter, RefusesTemplatesWithoutValidPlaceholders) {
  for (auto bad : {"plain text", "%(message)", "%(message)q", "%s", "%(mess age)s", "%(message)s %"}) {
    try {
      logkit::Formatter f(bad);
      ADD_FAILURE() << bad;
    } catch (const common::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid format '") + bad + "' for '%' style");
    }
  }
}

TEST(Formatter, FormatFailuresAreReportedNotThrown) {
  auto& log = logkit::get_logger("fmtfail");
  auto capture = std::make_shared<tarn_agents::testing::CaptureHandler>();
  capture->set_formatter(std::make_shared<logkit::Formatter>("%(missing)s"));
  log.add_handler(capture);
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(log.warning("x"));
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("--- Logging error ---"), std::string::npos);
  EXPECT_NE(err.find("KeyError"), std::string::npos);
  EXPECT_TRUE(capture->lines().empty());
  log.clear_handlers();
}

TEST(Formatter, DatesUseTheDateFormatInLocalTime) {
  auto r = sample_record();
  logkit::Formatter f("%(asctime)s", "%Y");
  auto seconds = static_cast<std::time_t>(1700000000);
  EXPECT_EQ(f.format(r), logkit::strftime_text("%Y", seconds));
  EXPECT_EQ(r.attributes.at("asctime"), boost::json::value(logkit::strftime_text("%Y", seconds)));
  // No date format and an empty one both give the default time text.
  auto default_text = logkit::strftime_text("%Y-%m-%d %H:%M:%S", seconds) + ",045";
  for (const auto& datefmt : {std::optional<std::string>(), std::optional<std::string>("")}) {
    logkit::Formatter defaults("%(asctime)s", datefmt);
    EXPECT_EQ(defaults.format(r), default_text) << (datefmt ? "empty" : "none");
  }
}

}  // namespace
