#include "support/log_capture.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace {

using tarn_agents::testing::CaptureHandler;

TEST(Logger, NamesFormAHierarchyWhateverTheCreationOrder) {
  auto& leaf = logkit::get_logger("hier.a.b.c");
  EXPECT_EQ(leaf.parent(), &logkit::root_logger());
  auto& mid = logkit::get_logger("hier.a");
  EXPECT_EQ(leaf.parent(), &mid);
  auto& closer = logkit::get_logger("hier.a.b");
  EXPECT_EQ(leaf.parent(), &closer);
  EXPECT_EQ(closer.parent(), &mid);
  EXPECT_EQ(&logkit::get_logger("hier.a.b"), &closer);
  EXPECT_EQ(&logkit::get_logger(""), &logkit::root_logger());
  EXPECT_EQ(logkit::root_logger().name(), "root");
  // A sibling with a shared text prefix is not a descendant.
  EXPECT_EQ(logkit::get_logger("hier.ab").parent(), &logkit::root_logger());
}

TEST(Logger, RecordsPropagateUpAndLevelsAreInherited) {
  auto& parent = logkit::get_logger("prop");
  auto& child = logkit::get_logger("prop.child");
  auto at_parent = std::make_shared<CaptureHandler>();
  auto at_child = std::make_shared<CaptureHandler>(logkit::WARNING);
  parent.add_handler(at_parent);
  child.add_handler(at_child);
  parent.set_level(logkit::DEBUG);

  child.debug("d");
  child.warning("w");
  EXPECT_EQ(at_parent->lines(), (std::vector<std::string>{"d", "w"}));
  EXPECT_EQ(at_child->lines(), (std::vector<std::string>{"w"}));  // the handler's own level

  child.set_propagate(false);
  child.error("e");
  EXPECT_EQ(at_parent->lines().size(), 2u);
  child.set_propagate(true);

  child.set_level(logkit::ERROR);
  child.warning("filtered by the child's own level");
  EXPECT_EQ(at_parent->lines().size(), 2u);
  EXPECT_EQ(child.effective_level(), logkit::ERROR);
  parent.clear_handlers();
  child.clear_handlers();
}

TEST(Logger, ExtrasKeepTheirOrderAndMayNotOverwriteRecordFields) {
  auto& log = logkit::get_logger("extras");
  auto capture = std::make_shared<CaptureHandler>();
  log.add_handler(capture);
  log.warning("m", {.extra = {{"b", 1}, {"a", "x"}}});
  auto record = capture->records().at(0);
  ASSERT_EQ(record.attributes.size(), 3u);  // b, a, then "message" from formatting
  EXPECT_EQ(record.attributes.begin()->key(), "b");
  EXPECT_EQ(record.levelname, "WARNING");
  EXPECT_EQ(record.name, "extras");
  for (auto key : {"name", "msg", "levelno", "message", "asctime", "created"}) {
    EXPECT_THROW(log.warning("m", {.extra = {{key, 1}}}), common::KeyError) << key;
  }
  log.clear_handlers();
}

TEST(Logger, ExceptionInfoDescribesTheErrorAndItsCause) {
  auto& log = logkit::get_logger("exc");
  auto capture = std::make_shared<CaptureHandler>();
  log.add_handler(capture);
  try {
    try {
      throw common::ValueError("inner");
    } catch (...) {
      throw common::RuntimeError("outer", std::current_exception());
    }
  } catch (...) {
    log.exception("failed");
  }
  log.error("no exception being handled", {.exc_info = true});
  auto records = capture->records();
  ASSERT_EQ(records.size(), 2u);
  ASSERT_TRUE(records[0].exc_info);
  EXPECT_EQ(records[0].exc_info->type_name, "RuntimeError");
  EXPECT_EQ(records[0].exc_info->message, "outer");
  const auto& tb = records[0].exc_info->traceback;
  EXPECT_LT(tb.find("ValueError: inner"), tb.find("RuntimeError: outer"));
  EXPECT_NE(tb.find("direct cause"), std::string::npos);
  EXPECT_EQ(capture->lines()[0], "failed\n" + tb.substr(0, tb.size() - 1));
  EXPECT_FALSE(records[1].exc_info);
  log.clear_handlers();
}

TEST(Logger, ConcurrentLoggingAndConfigurationAreSafe) {
  auto& log = logkit::get_logger("threads.worker");
  auto capture = std::make_shared<CaptureHandler>();
  logkit::get_logger("threads").add_handler(capture);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        log.warning("line");
        if (t == 0) capture->set_formatter(std::make_shared<logkit::Formatter>("%(levelname)s"));
        if (t == 1) logkit::get_logger("threads.worker.sub" + std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(capture->lines().size(), 400u);
  logkit::get_logger("threads").clear_handlers();
}

}  // namespace
