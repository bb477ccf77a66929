// The executor's per-task records: what each keeps, and when a task is gone.

#include "tarn_agents/a2a/server/executor_tasks.hpp"

#include <gtest/gtest.h>

namespace tarn_agents {
namespace {

TEST(ExecutorTasks, EachTaskKeepsItsOwnRecord) {
  ExecutorTasks tasks;
  EXPECT_TRUE(tasks.see_artifact("a", "h1"));
  EXPECT_FALSE(tasks.see_artifact("a", "h1"));
  EXPECT_TRUE(tasks.see_artifact("b", "h1"));

  EXPECT_EQ(tasks.streaming_artifact_id("a", "first"), "first");
  EXPECT_EQ(tasks.streaming_artifact_id("a", "second"), "first");
  EXPECT_FALSE(tasks.streaming_started("a"));
  tasks.mark_streaming("a");
  EXPECT_TRUE(tasks.streaming_started("a"));
  EXPECT_FALSE(tasks.streaming_started("b"));

  EXPECT_EQ(tasks.seconds_since_start("a", 10.0), 0.0);
  EXPECT_EQ(tasks.seconds_since_start("a", 12.5), 2.5);
  EXPECT_EQ(tasks.seconds_since_start("a", 9.0), 0.0);  // never negative

  tasks.remove("a");
  EXPECT_FALSE(tasks.contains("a"));
  EXPECT_TRUE(tasks.see_artifact("a", "h1"));  // a new record
  EXPECT_TRUE(tasks.contains("b"));
}

TEST(ExecutorTasks, RestartingTheClockOfAnOtherwiseEmptyTaskForgetsIt) {
  ExecutorTasks tasks;
  tasks.seconds_since_start("t", 1.0);
  tasks.restart_clock("t");
  EXPECT_FALSE(tasks.contains("t"));

  tasks.seconds_since_start("u", 1.0);
  tasks.mark_streaming("u");
  tasks.restart_clock("u");
  EXPECT_TRUE(tasks.contains("u"));
  EXPECT_EQ(tasks.seconds_since_start("u", 5.0), 0.0);  // counts from here
  EXPECT_NO_THROW(tasks.restart_clock("nothing"));
}

TEST(ExecutorTasks, AProcessingIsHeldWeakly) {
  ExecutorTasks tasks;
  EXPECT_FALSE(tasks.has_processing("t"));
  EXPECT_EQ(tasks.processing("t"), nullptr);
  tasks.set_processing("t", nullptr);
  EXPECT_TRUE(tasks.has_processing("t"));  // registered, though gone
  EXPECT_EQ(tasks.processing("t"), nullptr);
}

}  // namespace
}  // namespace tarn_agents
