/*
 * Drives the logger manager through real log calls and checks the text that comes out. Most tests
 * log while standard error is captured or replaced by a pseudo-terminal, strip the colour codes,
 * parse the line as JSON and compare keys, order and values. The root logger is shared by the
 * whole process, so the fixture puts back format, level and masking initializer before and after a
 * test. It does not detach handlers: a test that adds one to the root has to remove it, or later
 * tests would log to it too. The start-up test stands outside the fixture, whose setup would
 * already have touched the manager.
 */
#include "tarn_agents/platform/common/deprecation.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "log_capture.hpp"
#include "support/scoped_environment.hpp"
#include "tarn_agents/platform/logging/stream_handler.hpp"
#include "tarn_agents/logging/colored_formatter.hpp"
#include "tarn_agents/logging/log_colors.hpp"
#include "tarn_agents/logging/standardized_formatter.hpp"

#include <boost/json/parse.hpp>

#include <cstdlib>
#include <regex>
#include <thread>

namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents::testing;
using tarn_agents::LoggerManager;

// A second destination for the root logger that keeps its output in memory, so a test can see
// which formatter the handler held and compare it with what went to standard error.
class RecordingHandler : public logkit::Handler {
 public:
  std::vector<std::string> lines;

 protected:
  // Stores the formatted text, not the raw message: with a plain formatter the line is just the
  // message, with the manager's it is JSON or coloured text.
  void emit(logkit::LogRecord& record) override { lines.push_back(format(record)); }
};

// A logger taken the way library modules take theirs: on the first log call.
logkit::Logger& module_logger() {
  // A function-local static is set on the first call alone. In the start-up test that call comes
  // after the application's handler is attached, which is the order under test: building a manager
  // then must not reset the root logger.
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.test.start_up");
  return instance;
}

// The start-up state must be seen in a fresh process, so these checks run in
// a child process of their own.
TEST(LoggerManagerStartUp, TakesOverTheRootLoggerBeforeMainAndKeepsLaterHandlers) {
  // This style runs the test binary anew for the child instead of continuing from a plain fork, so
  // static initialisation happens again and the child sees the root logger as it is at process
  // start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed expectation inside the child would not reach the parent, so the checks are gathered
  // in `ok` and handed over as the exit status; the empty pattern accepts any error output. The
  // order matters: the root is read before the first manager is made here, and the extra handler
  // is attached before the first library log call. The bare text "first library line", not JSON,
  // proves that the handler still uses its own formatter.
  EXPECT_EXIT(
      {
        // Nothing here has constructed the manager yet: it was built at start-up.
        auto& root = logkit::root_logger();
        auto handlers = root.handlers();
        bool ok = handlers.size() == 1 && root.level() == logkit::INFO &&
                  dynamic_cast<const tarn_agents::StandardizedFormatter*>(handlers[0]->formatter().get());
        // A handler the application attaches afterwards survives the first
        // library log call and keeps its own formatter.
        auto own_formatter = std::make_shared<logkit::Formatter>();
        auto later = std::make_shared<RecordingHandler>();
        later->set_formatter(own_formatter);
        root.add_handler(later);
        module_logger().info("first library line");
        LoggerManager second;
        ok = ok && root.handlers().size() == 2 && root.level() == logkit::INFO &&
             later->formatter() == own_formatter && second.output_format() == "standardized" &&
             later->lines == std::vector<std::string>{"first library line"};
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A deprecation notice is a JSON line like any other, once per notice.
TEST_F(LoggerManagerTest, DeprecationNoticesAreWarningLinesShownOnce) {
  const std::string notice = "Call to deprecated method old_thing. (Use new_thing.) -- Deprecated since version 0.5.0.";
  auto lines = capture_stderr_lines([&] {
    common::warn_deprecated(notice);
    common::warn_deprecated(notice);
  });
  // Two calls with the same text leave one line, so the second was dropped as a repeat.
  ASSERT_EQ(lines.size(), 1u);
  auto parsed = boost::json::parse(strip_colors(lines[0])).as_object();
  EXPECT_EQ(parsed.at("level"), "WARNING");
  EXPECT_EQ(parsed.at("message").as_string(), "DeprecationWarning: " + notice);

  // Below the root level it is not written, as no other warning is.
  LoggerManager().set_level(logkit::ERROR);
  // Uses a different text on purpose: the first notice has already been shown, so its absence
  // would say nothing about the level.
  EXPECT_TRUE(capture_stderr_lines([] { common::warn_deprecated("Call to deprecated method other_thing."); }).empty());
}

// Runs on a pseudo-terminal because the colour codes are part of what is checked; a captured file
// would get none in this format.
TEST_F(LoggerManagerTest, InfoLineIsJsonWithKeysInOrderAndAColouredMessage) {
  auto& logger = LoggerManager().get_logger("tarn_agents.test.json");
  auto lines = capture_terminal_lines([&] {
    // The three attributes cover both outcomes: "level" collides with a built-in key, while "user"
    // and "count" are new ones.
    logger.info("héllo\nworld", {.extra = {{"user", "ann"}, {"level", "CUSTOM"}, {"count", 2}}});
  });
  ASSERT_EQ(lines.size(), 1u);  // the line break stays escaped inside one line
  const auto& line = lines[0];
  // Checked on the raw line, before the codes are stripped. They sit inside the quotes of the JSON
  // string as plain escape bytes, which JSON does not allow there, so the line can be parsed only
  // after strip_colors.
  EXPECT_NE(line.find(std::string("\"message\": \"") + std::string(tarn_agents::GREEN) + "héllo\\nworld" +
                      std::string(tarn_agents::RESET_ALL) + "\""),
            std::string::npos)
      << line;
  auto parsed = boost::json::parse(strip_colors(line)).as_object();
  // "level" keeps its first place although its value came from the attributes; the new keys follow
  // the message in the order they were given.
  EXPECT_EQ(keys_of(parsed), (std::vector<std::string>{"level", "timestamp", "message", "user", "count"}));
  EXPECT_EQ(parsed.at("level"), "CUSTOM");  // a copied attribute replaces the value in its place
  // The six-digit fraction may be missing, but the offset has to be the one for UTC.
  std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)");
  EXPECT_TRUE(std::regex_match(std::string(parsed.at("timestamp").as_string()), iso)) << parsed.at("timestamp");
}

TEST_F(LoggerManagerTest, LongMessagesAreCutAtTheBoundary) {
  auto& logger = LoggerManager().get_logger("tarn_agents.test.cut");
  const auto max = tarn_agents::MAX_MESSAGE_LENGTH;
  struct Case {
    std::string message;
    std::string expected;
  };
  // Multi-byte characters show that the cut counts code points.
  std::string accented;
  // "é" takes two bytes in UTF-8, so this text has 2 * (max + 1) bytes. A cut that counted bytes
  // would keep about half of the expected characters.
  for (std::size_t i = 0; i < max + 1; ++i) accented += "é";
  std::string accented_cut;
  for (std::size_t i = 0; i < max; ++i) accented_cut += "é";
  // A credential across the cut is redacted whole before the cut is made:
  // cut first, its first characters would stay.
  const std::string key = "sk-logged-0123456789abcdefghij";
  // Registers the key as a secret for as long as `held` lives, so it has to stay in scope while
  // the loop logs.
  const common::ScopedSecret held(key);
  // The key starts 10 characters before the limit, so cutting first would leave "sk-logged-".
  // Redacting first gives max - 10 letters, the 10 characters of "[redacted]" and 100 more
  // letters; the cut at max then falls exactly behind the marker.
  const std::string keyed = std::string(max - 10, 'a') + key + std::string(100, 'b');
  // The first two rows pin the boundary: max characters pass unchanged, max + 1 lose one character
  // and gain the truncation marker, which is not counted in the limit.
  for (const auto& c : {Case{std::string(max, 'a'), std::string(max, 'a')},
                        Case{std::string(max + 1, 'a'), std::string(max, 'a') + "... [TRUNCATED]"},
                        Case{accented, accented_cut + "... [TRUNCATED]"},
                        Case{keyed, std::string(max - 10, 'a') + "[redacted]... [TRUNCATED]"}}) {
    auto lines = capture_stderr_lines([&] { logger.warning(c.message); });
    ASSERT_EQ(lines.size(), 1u);
    auto parsed = boost::json::parse(strip_colors(lines[0])).as_object();
    EXPECT_EQ(parsed.at("message").as_string(), c.expected);
  }
}

TEST_F(LoggerManagerTest, ErrorsCarryTheErrorObjectRightAfterTheMessage) {
  auto& logger = LoggerManager().get_logger("tarn_agents.test.error");
  std::vector<std::string> lines = capture_terminal_lines([&] {
    try {
      throw common::ValueError("bad value");
    } catch (...) {
      // Has to be called inside the catch block, where there is a current exception to pick up; no
      // exception is passed by hand.
      logger.exception("it failed", {.extra = {{"step", 3}}});
      // Asks for exception details below ERROR, to show that the level decides: the line gets
      // neither an error object nor a traceback.
      logger.warning("only a warning", {.exc_info = true});
    }
    // Logged after the catch block has ended, so there is no current exception and the ERROR line
    // comes without an "error" key.
    logger.error("no exception");
  });
  ASSERT_EQ(lines.size(), 3u);
  auto first = boost::json::parse(strip_colors(lines[0])).as_object();
  // The error object goes between the message and the caller's attributes, so "step" moves behind
  // it.
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"level", "timestamp", "message", "error", "step"}));
  const auto& error = first.at("error").as_object();
  EXPECT_EQ(keys_of(error), (std::vector<std::string>{"message", "code", "stacktrace"}));
  EXPECT_EQ(error.at("message"), "bad value");
  EXPECT_EQ(error.at("code"), "EXCEPTION");
  // The stack trace also names the type of the exception, which the error's own message leaves
  // out.
  EXPECT_NE(std::string(error.at("stacktrace").as_string()).find("ValueError: bad value"), std::string::npos);
  // The error's message is coloured red as well.
  EXPECT_NE(lines[0].find(std::string(tarn_agents::RED) + "bad value"), std::string::npos);
  auto warning = boost::json::parse(strip_colors(lines[1])).as_object();
  EXPECT_FALSE(warning.contains("error"));
  EXPECT_EQ(lines[1].find("Traceback"), std::string::npos);
  EXPECT_FALSE(boost::json::parse(strip_colors(lines[2])).as_object().contains("error"));
}

TEST_F(LoggerManagerTest, LongErrorTextsAreCutLikeTheMessage) {
  auto& logger = LoggerManager().get_logger("tarn_agents.test.error_cut");
  const auto max = tarn_agents::MAX_MESSAGE_LENGTH;
  // The text appears twice in an error object, as message and as stack trace, so an uncut line
  // would hold at least 2,000,000 characters.
  const std::string huge(1000000, 'x');
  const std::string cut = std::string(max, 'x') + "... [TRUNCATED]";
  struct Case {
    const char* name;
    logkit::LogOptions options;
    std::vector<std::string> error_keys;
  };
  std::vector<Case> cases;
  // The two cases reach the error object by different ways, built from an exception or handed in
  // ready-made, and both have to be cut.
  cases.push_back({"from the exception", {.exception = std::make_exception_ptr(common::ValueError(huge))},
                   {"message", "code", "stacktrace"}});
  cases.push_back({"from an error attribute",
                   {.extra = {{"error", boost::json::object{{"message", huge}, {"code", "E"}, {"stacktrace", huge}}}}},
                   {"message", "code", "stacktrace"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log message itself is short, so any truncation marker found below comes from the error's
    // texts.
    auto lines = capture_stderr_lines([&] { logger.log(logkit::ERROR, "short", c.options); });
    ASSERT_EQ(lines.size(), 1u);
    auto parsed = boost::json::parse(strip_colors(lines[0])).as_object();
    EXPECT_EQ(keys_of(parsed), (std::vector<std::string>{"level", "timestamp", "message", "error"}));
    const auto& error = parsed.at("error").as_object();
    EXPECT_EQ(keys_of(error), c.error_keys);
    EXPECT_EQ(error.at("message").as_string(), cut);
    std::string stacktrace(error.at("stacktrace").as_string());
    // Only length and ending are compared, because a trace made from an exception holds more than
    // the repeated letter. The text is ASCII, so its byte size equals its count of characters.
    EXPECT_EQ(stacktrace.size(), max + tarn_agents::TRUNCATED_MESSAGE.size());
    EXPECT_TRUE(stacktrace.ends_with("... [TRUNCATED]"));
    // Both cut texts and the short rest: far below the uncut 2,000,000.
    EXPECT_LT(lines[0].size(), 2 * cut.size() + 1000);
  }
}

TEST_F(LoggerManagerTest, AnErrorAttributeIsUsedByItsKindAndLevel) {
  auto& logger = LoggerManager().get_logger("tarn_agents.test.error_attr");
  struct Case {
    int level;
    boost::json::value error;
    bool with_exception;
    std::vector<std::string> keys;
    boost::json::value expected_error;
  };
  boost::json::object custom{{"code", "E1"}};
  // A non-empty object at ERROR moves up behind the message. At WARNING, or when the object is
  // empty, it stays an ordinary attribute in its own place. In the last row the exception creates
  // the error entry behind the message, and the attribute's text then replaces the value there.
  std::vector<Case> cases{
      {logkit::ERROR, custom, false, {"level", "timestamp", "message", "error", "a"}, custom},
      {logkit::WARNING, custom, false, {"level", "timestamp", "message", "a", "error"}, custom},
      {logkit::ERROR, boost::json::object{}, false, {"level", "timestamp", "message", "a", "error"}, boost::json::object{}},
      {logkit::ERROR, "text", true, {"level", "timestamp", "message", "error", "a"}, "text"},
  };
  for (const auto& c : cases) {
    auto lines = capture_stderr_lines([&] {
      // "a" comes before "error", so the key order tells a moved error (error, a) from one left in
      // place (a, error).
      logkit::LogOptions options{.extra = {{"a", 1}, {"error", c.error}}};
      if (c.with_exception) options.exception = std::make_exception_ptr(common::KeyError("k"));
      logger.log(c.level, "m", options);
    });
    ASSERT_EQ(lines.size(), 1u);
    auto parsed = boost::json::parse(strip_colors(lines[0])).as_object();
    EXPECT_EQ(keys_of(parsed), c.keys) << lines[0];
    EXPECT_EQ(parsed.at("error"), c.expected_error);
  }
}

// Off a terminal, or with NO_COLOR set, the line has no colour codes and is
// valid JSON as it stands.
TEST_F(LoggerManagerTest, JsonLinesAreColouredOnlyOnATerminalWithoutNoColor) {
  auto& logger = LoggerManager().get_logger("tarn_agents.test.no_colour");
  ScopedEnvironment env;
  struct Case {
    const char* no_color;  // nullptr: unset
    bool terminal;
    bool coloured;
  };
  // A value in NO_COLOR turns colours off even on a terminal, while an empty value counts as not
  // set; without a terminal there are none either way.
  for (const Case& c : {Case{nullptr, false, false}, Case{"1", false, false}, Case{"1", true, false},
                        Case{"", true, true}, Case{nullptr, true, true}}) {
    if (c.no_color) {
      env.set("NO_COLOR", c.no_color);
    } else {
      env.unset("NO_COLOR");
    }
    auto write = [&] { logger.warning("plain \"quoted\" text"); };
    auto lines = c.terminal ? capture_terminal_lines(write) : capture_stderr_lines(write);
    env.unset("NO_COLOR");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find('\x1b') != std::string::npos, c.coloured) << lines[0];
    if (!c.coloured) {
      // Parsed without stripping, so a stray colour code would make the parse fail.
      EXPECT_EQ(boost::json::parse(lines[0]).at("message"), "plain \"quoted\" text");
    }
  }
  logkit::LogRecord record;
  record.msg = "x";
  record.levelno = logkit::INFO;
  // With the choice passed to the constructor, colour depends on that argument alone; nothing is
  // written to a stream here.
  EXPECT_NE(tarn_agents::StandardizedFormatter(true).format(record).find('\x1b'), std::string::npos);
  EXPECT_EQ(tarn_agents::StandardizedFormatter(false).format(record).find('\x1b'), std::string::npos);
}

TEST_F(LoggerManagerTest, LevelsPickTheirColours) {
  auto& logger = LoggerManager().get_logger("tarn_agents.test.colours");
  // The fixture leaves the level at INFO, which would drop the debug line and give two lines
  // instead of three.
  LoggerManager().set_level(logkit::DEBUG);
  auto lines = capture_terminal_lines([&] {
    logger.debug("d");
    // 25 lies between INFO and WARNING and has no name of its own, so the line shows the fallback
    // colour and the fallback name "Level 25".
    logger.log(25, "custom");
    logger.critical("c");
  });
  ASSERT_EQ(lines.size(), 3u);
  // The colour of DEBUG is the reset code itself, hence the same code on both sides of the text.
  EXPECT_NE(lines[0].find("\x1b[0md\x1b[0m"), std::string::npos);
  EXPECT_NE(lines[1].find("\x1b[37mcustom\x1b[0m"), std::string::npos);
  EXPECT_NE(lines[1].find("\"level\": \"Level 25\""), std::string::npos);
  EXPECT_NE(lines[2].find("\x1b[35mc\x1b[0m"), std::string::npos);
}

TEST_F(LoggerManagerTest, SetLevelReachesChildLoggersWithoutTheirOwnLevel) {
  LoggerManager manager;
  auto& child = manager.get_logger("tarn_agents.test.level");
  auto& own = manager.get_logger("tarn_agents.test.level_own");
  // The fixture resets the root level only, so this level stays on the logger; no other test here
  // uses the name.
  own.set_level(logkit::WARNING);
  EXPECT_TRUE(capture_stderr_lines([&] { child.debug("hidden"); }).empty());
  manager.set_level(logkit::DEBUG);
  EXPECT_EQ(capture_stderr_lines([&] { child.debug("shown"); }).size(), 1u);
  EXPECT_TRUE(capture_stderr_lines([&] { own.info("still hidden"); }).empty());
  // The manager changes the root logger's level and leaves its handler at NOTSET, so the handler
  // does not filter a second time.
  EXPECT_EQ(manager.handlers().front()->level(), logkit::NOTSET);
}

TEST_F(LoggerManagerTest, TraditionalFormatWritesColouredText) {
  LoggerManager manager;
  auto& logger = manager.get_logger("tarn_agents.test.text");
  manager.set_output_format("traditional");
  // Standard error is no terminal here, yet colours are expected: unlike the JSON lines, the text
  // format writes them regardless.
  auto lines = capture_stderr_lines([&] { logger.info("plain text"); });
  ASSERT_EQ(lines.size(), 1u);
  std::regex line(
      "\x1b\\[90m\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} tarn_agents\\.test\\.text INFO\\]\x1b\\[0m "
      "\x1b\\[32mplain text\x1b\\[0m");
  EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];

  manager.set_log_format("%(levelname)s|%(message)s");
  manager.set_date_format("%Y");
  // Keeps hold of the formatter now in use, to compare it after the refused template below.
  auto formatter = std::dynamic_pointer_cast<const tarn_agents::ColoredFormatter>(manager.formatter());
  ASSERT_TRUE(formatter);
  EXPECT_EQ(formatter->fmt(), "%(levelname)s|%(message)s");
  EXPECT_EQ(formatter->datefmt(), "%Y");
  // The handlers share one formatter object with the manager, so the pointers are compared and not
  // just the settings.
  for (auto& h : manager.handlers()) EXPECT_EQ(h->formatter(), manager.formatter());
  EXPECT_EQ(capture_stderr_lines([&] { logger.warning("w"); }),
            (std::vector<std::string>{"WARNING|\x1b[33mw\x1b[0m"}));

  // A refused template changes nothing.
  EXPECT_THROW(manager.set_log_format("no placeholder"), common::ValueError);
  // The same object, not an equal one: the template is rejected before the current formatter is
  // replaced.
  EXPECT_EQ(manager.formatter(), formatter);

  // Choosing the mode that is already active still builds a formatter with the default templates,
  // which drops both custom ones.
  manager.set_output_format("traditional");  // back to the defaults
  EXPECT_EQ(manager.formatter()->fmt(), tarn_agents::DEFAULT_LOG_FORMAT);
  EXPECT_EQ(manager.formatter()->datefmt(), tarn_agents::DEFAULT_DATE_FORMAT);
}

TEST_F(LoggerManagerTest, FormatChangesAreRefusedOutsideTheirMode) {
  LoggerManager manager;
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // The fixture leaves the manager in standardized mode, so both template setters are called
  // outside their mode. The first row shows that the mode's name is matched with its case.
  for (const auto& c : {
           Case{[&] { manager.set_output_format("Traditional"); },
                "output_format must be either 'standardized' or 'traditional'"},
           Case{[&] { manager.set_log_format("%(message)s"); },
                "set_log_format is only available in traditional mode. Use set_output_format('traditional') first."},
           Case{[&] { manager.set_date_format("%Y"); },
                "set_date_format is only available in traditional mode. Use set_output_format('traditional') first."},
       }) {
    try {
      c.call();
      ADD_FAILURE() << c.message;
    } catch (const common::ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(manager.output_format(), "standardized");
}

TEST_F(LoggerManagerTest, AddedHandlersFollowFormatChanges) {
  LoggerManager manager;
  manager.set_output_format("traditional");
  auto handler = std::make_shared<RecordingHandler>();
  // Adding through the manager gives the handler the manager's formatter. Adding to the root
  // logger directly, as in the start-up test, leaves the handler's own.
  manager.add_handler(handler);
  EXPECT_TRUE(std::dynamic_pointer_cast<const tarn_agents::ColoredFormatter>(handler->formatter()));
  manager.set_output_format("standardized");
  EXPECT_TRUE(std::dynamic_pointer_cast<const tarn_agents::StandardizedFormatter>(handler->formatter()));
  // The capture just keeps the line off the test's output; the handler's copy is what is checked.
  capture_stderr_lines([&] { manager.get_logger("tarn_agents.test.added").info("to both"); });
  ASSERT_EQ(handler->lines.size(), 1u);
  EXPECT_EQ(boost::json::parse(strip_colors(handler->lines[0])).at("message"), "to both");
  logkit::root_logger().remove_handler(handler);
}

TEST_F(LoggerManagerTest, TwoColouredHandlersDoNotNestTheirCodes) {
  LoggerManager manager;
  manager.set_output_format("traditional");
  // With the message as the whole template, a line is one coloured text and a second pair of codes
  // would show at once.
  manager.set_log_format("%(message)s");
  auto extra = std::make_shared<RecordingHandler>();
  manager.add_handler(extra);
  auto lines = capture_stderr_lines([&] { manager.get_logger("tarn_agents.test.nest").info("once"); });
  // Both handlers format the same record in turn. If the first left its colour codes in the
  // record, the second would wrap them once more.
  EXPECT_EQ(lines, (std::vector<std::string>{"\x1b[32monce\x1b[0m"}));
  EXPECT_EQ(extra->lines, (std::vector<std::string>{"\x1b[32monce\x1b[0m"}));
  logkit::root_logger().remove_handler(extra);
}

TEST_F(LoggerManagerTest, MissingOrFailingMaskingIsReportedAndTheLoggerStillComes) {
  LoggerManager manager;
  LoggerManager::set_pii_initializer(nullptr);
  EXPECT_FALSE(LoggerManager::ordo_core_available());
  logkit::Logger* got = nullptr;
  // The missing initializer is reported through the logger while the call runs, so the lookup
  // itself has to be inside the capture.
  auto lines = capture_stderr_lines([&] { got = &manager.get_logger("tarn_agents.test.no_ordo"); });
  EXPECT_EQ(got, &logkit::get_logger("tarn_agents.test.no_ordo"));
  ASSERT_EQ(lines.size(), 1u);
  auto parsed = boost::json::parse(strip_colors(lines[0])).as_object();
  EXPECT_EQ(parsed.at("level"), "ERROR");
  EXPECT_EQ(parsed.at("message"), "Ordo_core is not available");
  EXPECT_FALSE(parsed.contains("error"));

  std::vector<std::optional<std::string>> names;
  // Holds `names` by reference, so it may run only during this test body; the fixture's teardown
  // puts the default initializer back.
  LoggerManager::set_pii_initializer([&](const std::optional<std::string>& name, bool enabled) {
    EXPECT_TRUE(enabled);
    names.push_back(name);
    throw common::RuntimeError("boom");
  });
  lines = capture_stderr_lines([&] {
    EXPECT_EQ(&manager.get_logger(), &logkit::root_logger());
    EXPECT_EQ(&manager.get_logger(""), &logkit::root_logger());
  });
  // No name and an empty name both lead to the root logger, but the initializer is told which of
  // the two it was.
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{std::nullopt, std::string()}));
  // Two lookups give two reports: a failed initializer is tried again on the next call.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(boost::json::parse(strip_colors(lines[0])).at("message"),
            "Failed to initialize Regex PII logging handler: boom");
}

TEST_F(LoggerManagerTest, MaskingHidesAnEmailAndAnApiKey) {
  auto& logger = LoggerManager().get_logger("tarn_agents.test.masking");
  // The key is not registered as a secret, so it is recognised by its form. The marker differs
  // too: "[REDACTED_API_KEY]" here, "[redacted]" for a registered one.
  auto lines = capture_stderr_lines(
      [&] { logger.info("user ann@example.com sent key sk-abcdefghijklmnopqrstuvwx"); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(boost::json::parse(strip_colors(lines[0])).at("message"),
            "user [REDACTED_EMAIL] sent key [REDACTED_API_KEY]");
}

TEST_F(LoggerManagerTest, SettersAndLoggingMayRunConcurrently) {
  LoggerManager manager;
  auto& logger = manager.get_logger("tarn_agents.test.concurrent");
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Ends on i = 49, an odd number, so this thread leaves the traditional format behind; the
        // fixture's teardown undoes it.
        if (t == 0) manager.set_output_format(i % 2 ? "traditional" : "standardized");
        if (t == 1) manager.add_handler(std::make_shared<RecordingHandler>());
        logger.info("line");
        LoggerManager().get_logger("tarn_agents.test.concurrent.child");
      }
    });
  }
  // The threads have to finish before the capture is read, or lines would be missing.
  for (auto& th : threads) th.join();
  auto lines = lines_of(::testing::internal::GetCapturedStderr());
  // 4 threads times 50 calls. Lines may be in either format, so they are counted and not parsed.
  EXPECT_EQ(lines.size(), 200u);
  // Detaches the handlers that thread 1 added, which would otherwise receive the records of later
  // tests; the manager's own handler comes first and stays.
  for (auto& h : manager.handlers()) {
    if (h != manager.handlers().front()) logkit::root_logger().remove_handler(h);
  }
}

}  // namespace
