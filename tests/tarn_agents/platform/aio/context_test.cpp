#include "tarn_agents/platform/aio/context.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;

namespace {

using Counters = std::shared_ptr<std::map<std::string, int>>;

const aio::ContextVar<std::optional<std::string>> THREAD_ID("test_thread_id");
const aio::ContextVar<Counters> COUNTERS("test_step_counter");
const aio::ContextVar<std::string> MODE("test_operation_mode", "parallel");

}  // namespace

TEST(Context, DefaultUntilSetAndSetIsPerContext) {
  aio::Context parent;
  EXPECT_EQ(MODE.get(parent), "parallel");
  EXPECT_FALSE(THREAD_ID.get(parent));

  MODE.set(parent, "sequential");
  THREAD_ID.set(parent, "t1");
  aio::Context child(parent);
  EXPECT_EQ(MODE.get(child), "sequential");  // a child starts with the parent's values
  EXPECT_EQ(THREAD_ID.get(child), "t1");

  THREAD_ID.set(child, "t2");
  MODE.set(parent, "parallel");
  EXPECT_EQ(THREAD_ID.get(parent), "t1");  // the child's set is invisible to the parent
  EXPECT_EQ(MODE.get(child), "sequential");  // and a later set in the parent to the child
}

TEST(Context, SharedObjectsStaySharedAcrossCopies) {
  auto parent = std::make_shared<aio::Context>();
  COUNTERS.set(*parent, std::make_shared<std::map<std::string, int>>());
  auto child = aio::Context::child_of(parent);
  (*COUNTERS.get(*child))["t1"] += 3;
  EXPECT_EQ((*COUNTERS.get(*parent))["t1"], 3);
  EXPECT_EQ(COUNTERS.get(*parent), COUNTERS.get(*child));

  // Setting a new map in the child replaces it there only.
  COUNTERS.set(*child, std::make_shared<std::map<std::string, int>>());
  EXPECT_NE(COUNTERS.get(*parent), COUNTERS.get(*child));

  auto orphan = aio::Context::child_of(nullptr);
  EXPECT_EQ(COUNTERS.get(*orphan), nullptr);
}

TEST(Context, ResetRestoresThePreviousValueOrUnsets) {
  aio::Context ctx;
  auto first = THREAD_ID.set(ctx, "a");
  auto second = THREAD_ID.set(ctx, "b");
  THREAD_ID.reset(ctx, second);
  EXPECT_EQ(THREAD_ID.get(ctx), "a");
  THREAD_ID.reset(ctx, first);
  EXPECT_FALSE(THREAD_ID.get(ctx));  // unset again: the default
  EXPECT_EQ(first.var_name(), "test_thread_id");
}

TEST(Context, ResetRefusesForeignTokens) {
  aio::Context parent;
  auto token = THREAD_ID.set(parent, "t1");
  aio::Context child(parent);

  // A token restores only in the context that made it.
  try {
    THREAD_ID.reset(child, token);
    FAIL() << "reset in another context was accepted";
  } catch (const common::ValueError& e) {
    EXPECT_STREQ(e.kind(), "ValueError");
    EXPECT_NE(std::string(e.what()).find("was created in a different Context"), std::string::npos);
  }
  EXPECT_EQ(THREAD_ID.get(child), "t1");

  // A token of another variable.
  EXPECT_THROW(MODE.reset(parent, token), common::ValueError);

  // A token used twice.
  THREAD_ID.reset(parent, token);
  EXPECT_THROW(THREAD_ID.reset(parent, token), common::RuntimeError);

  // A moved context keeps its identity, so its tokens stay valid.
  aio::Context original;
  auto kept = MODE.set(original, "sequential");
  aio::Context moved(std::move(original));
  MODE.reset(moved, kept);
  EXPECT_EQ(MODE.get(moved), "parallel");
}
