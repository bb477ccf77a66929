#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/constants.hpp"
#include "tarn_agents/utils/env_file.hpp"
#include "tarn_agents/utils/env_loader.hpp"

#include "support/scoped_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace logkit = tarn_agents::logkit;

namespace {

namespace fs = std::filesystem;
using namespace tarn_agents;

TEST(ParseDotenv, ReadsTheUsualForms) {
  auto pairs = parse_dotenv(
      "# comment\n"
      "A=1\n"
      "export B = two words  # trailing comment\n"
      "C='single # kept \\n raw'\n"
      "D=\"line\\nbreak \\\"q\\\"\"\n"
      "E=\"multi\nline\"\n"
      "F=a#b\n"
      "NOVALUE\n"
      "G=\n"
      "=broken\n"
      "H='unterminated\n"
      "I=ok\r\n");
  std::vector<std::pair<std::string, std::string>> expected{
      {"A", "1"},       {"B", "two words"}, {"C", "single # kept \\n raw"}, {"D", "line\nbreak \"q\""},
      {"E", "multi\nline"}, {"F", "a#b"},   {"G", ""},                      {"I", "ok"}};
  EXPECT_EQ(pairs, expected);
}

class Capture : public logkit::Handler {
 public:
  std::vector<std::string> lines;

 protected:
  void emit(logkit::LogRecord& record) override { lines.push_back(record.levelname + " " + record.msg); }
};

class LoadLocalEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unset while a case runs (the files set them), as they were after.
    env_.unset("TARN_ENV_TEST_A");
    env_.unset("TARN_ENV_TEST_B");
    root_ = fs::temp_directory_path() / ("tarn_env_" + std::to_string(::getpid()));
    fs::create_directories(root_ / "sub" / "deeper");
    previous_ = fs::current_path();
    auto& log = logkit::get_logger("tarn_agents.utils.env_loader");
    log.set_level(logkit::DEBUG);
    log.add_handler(capture_);
    log.set_propagate(false);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(root_);
    auto& log = logkit::get_logger("tarn_agents.utils.env_loader");
    log.remove_handler(capture_);
    log.set_level(logkit::NOTSET);
    log.set_propagate(true);
  }
  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  tarn_agents::testing::ScopedEnvironment env_;
  fs::path root_, previous_;
  std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
};

TEST_F(LoadLocalEnvTest, TheFileOfAParentDirectoryWinsUnlessOverrideIsOff) {
  write(root_ / ".env", "TARN_ENV_TEST_A=from_file\nTARN_ENV_TEST_B=b\n");
  fs::current_path(root_ / "sub" / "deeper");
  env_.set("TARN_ENV_TEST_A", "from_env");
  load_local_env(false);
  EXPECT_STREQ(std::getenv("TARN_ENV_TEST_A"), "from_env");
  EXPECT_STREQ(std::getenv("TARN_ENV_TEST_B"), "b");
  load_local_env();
  EXPECT_STREQ(std::getenv("TARN_ENV_TEST_A"), "from_file");
  auto expected = "DEBUG Successfully loaded .env from " + (root_ / ".env").string();
  EXPECT_EQ(capture_->lines, (std::vector<std::string>{expected, expected}));
}

TEST_F(LoadLocalEnvTest, ARepeatedKeyTakesItsLastValueAndOnlyEarlierVariablesAreKept) {
  write(root_ / ".env", "TARN_ENV_TEST_A=first\nTARN_ENV_TEST_A=second\nTARN_ENV_TEST_A=last\n");
  fs::current_path(root_);
  struct Case {
    const char* before;  // value set before the call, or none
    bool override;
    const char* after;
  };
  for (auto c : {Case{nullptr, false, "last"}, Case{nullptr, true, "last"}, Case{"from_env", false, "from_env"},
                 Case{"from_env", true, "last"}}) {
    SCOPED_TRACE(std::string(c.before ? c.before : "unset") + (c.override ? " override" : " keep"));
    if (c.before) env_.set("TARN_ENV_TEST_A", c.before);
    else env_.unset("TARN_ENV_TEST_A");
    load_local_env(c.override);
    EXPECT_STREQ(std::getenv("TARN_ENV_TEST_A"), c.after);
  }
}

TEST_F(LoadLocalEnvTest, FailuresAreLoggedAndNothingIsRaised) {
  write(root_ / ".env", "TARN_ENV_TEST_A=\xFF\xFE\n");
  fs::current_path(root_ / "sub");
  EXPECT_NO_THROW(load_local_env());
  EXPECT_EQ(std::getenv("TARN_ENV_TEST_A"), nullptr);
  ASSERT_EQ(capture_->lines.size(), 1u);
  EXPECT_TRUE(capture_->lines[0].starts_with("WARNING Could not load .env file: ")) << capture_->lines[0];
}

TEST_F(LoadLocalEnvTest, NoFileLoadsNothingAndLogsAnEmptyPath) {
  // A directory named ".env" is not an environment file.
  fs::create_directories(root_ / "sub" / "deeper" / ".env");
  fs::current_path(root_ / "sub" / "deeper");
  if (!find_dotenv().empty()) GTEST_SKIP() << "a .env file exists above the temporary directory";
  load_local_env();
  EXPECT_EQ(capture_->lines, (std::vector<std::string>{"DEBUG Successfully loaded .env from "}));
}

TEST(PackageConstants, Values) {
  EXPECT_EQ(TEXT_PREVIEW_LENGTH, 50);
  EXPECT_EQ(DEFAULT_AGENT_TIMEOUT, 120);
  EXPECT_EQ(LAST_N_CHATS, 10);
  EXPECT_EQ(MAX_MEMORY_TOKENS, 32000);
  EXPECT_TRUE(BASE_DIR.is_absolute());
}

}  // namespace
