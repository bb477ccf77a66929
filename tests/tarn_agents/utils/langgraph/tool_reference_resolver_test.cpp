#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tarn_agents/utils/langgraph/tool_reference_resolver.hpp"

namespace tarn_agents {
namespace {

namespace json = boost::json;

class ToolReferenceResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store("t1", "call_1", json::parse(R"({"rows": [1, 2, 3]})"));
    store("t1", "text-2", "stored text");
    store("t1", "nothing", nullptr);
    store("t2", "other", "of another thread");
  }
  void store(std::string thread_id, std::string call_id, json::value data) {
    manager.store_output(StoreOutputParams{.call_id = std::move(call_id),
                                           .tool_name = "tool",
                                           .data = std::move(data),
                                           .tool_args = {},
                                           .thread_id = std::move(thread_id)});
  }
  json::object resolve(const char* args_json, std::optional<std::string> thread_id = "t1") {
    return resolver.resolve_references(json::parse(args_json).as_object(), manager, thread_id);
  }

  ToolOutputManager manager;
  ToolReferenceResolver resolver{manager.config()};
};

struct ResolvedCase {
  const char* args;
  const char* expected;
};

TEST_F(ToolReferenceResolverTest, ReplacesReferencesAtEveryDepth) {
  const std::vector<ResolvedCase> cases = {
      {R"({"data": "$tool_output.call_1"})", R"({"data": {"rows": [1, 2, 3]}})"},
      {R"({"a": 1, "b": [{"deep": ["$tool_output.text-2"]}], "c": null})",
       R"({"a": 1, "b": [{"deep": ["stored text"]}], "c": null})"},
      {R"({"data": "$tool_output.nothing"})", R"({"data": null})"},
      // Texts that do not begin with the prefix are kept as they are.
      {R"({"s": " $tool_output.call_1", "t": "see $tool_output.call_1", "u": "$TOOL_OUTPUT.call_1",
           "v": "$tool_outputcall_1", "w": "plain"})",
       R"({"s": " $tool_output.call_1", "t": "see $tool_output.call_1", "u": "$TOOL_OUTPUT.call_1",
           "v": "$tool_outputcall_1", "w": "plain"})"},
      {R"({})", R"({})"},
  };
  for (const auto& c : cases) {
    const json::object resolved = resolve(c.args);
    EXPECT_EQ(resolved, json::parse(c.expected).as_object()) << c.args;
    EXPECT_EQ(json::serialize(resolved), json::serialize(json::parse(c.expected))) << "key order of " << c.args;
  }
}

TEST_F(ToolReferenceResolverTest, LeavesTheArgumentsUnchanged) {
  const json::object args = json::parse(R"({"x": ["$tool_output.call_1"]})").as_object();
  const json::object copy = args;
  resolver.resolve_references(args, manager, "t1");
  EXPECT_EQ(args, copy);
}

struct FailureCase {
  std::string reference;
  std::optional<std::string> thread_id;
  std::string message;
  std::optional<std::string> call_id;
};

TEST_F(ToolReferenceResolverTest, RefusesMalformedAndUnknownReferences) {
  const std::string id50(50, 'a');
  const std::string id51(51, 'a');
  const std::string invalid = ". Expected: $tool_output.<call_id>";
  const std::vector<FailureCase> cases = {
      {"$tool_output.", "t1", "Invalid reference format: $tool_output." + invalid, std::nullopt},
      {"$tool_output.abc def", "t1", "Invalid reference format: $tool_output.abc def" + invalid, std::nullopt},
      {"$tool_output.a.b", "t1", "Invalid reference format: $tool_output.a.b" + invalid, std::nullopt},
      {"$tool_output." + id51, "t1", "Invalid reference format: $tool_output." + id51 + invalid, std::nullopt},
      {"$tool_output.call_1\n", "t1", "Invalid reference format: $tool_output.call_1\n" + invalid, std::nullopt},
      {"$tool_output.é", "t1", "Invalid reference format: $tool_output.é" + invalid, std::nullopt},
      {"$tool_output.abc", "t1", "Tool output not found for call ID: abc in thread t1", "abc"},
      {"$tool_output." + id50, "t1", "Tool output not found for call ID: " + id50 + " in thread t1", id50},
      {"$tool_output.other", "t1", "Tool output not found for call ID: other in thread t1", "other"},
      {"$tool_output.call_1", "", "Tool output not found for call ID: call_1", "call_1"},
      {"$tool_output.call_1", std::nullopt, "Tool output not found for call ID: call_1", "call_1"},
  };
  for (const auto& c : cases) {
    const json::object args{{"data", json::array{json::object{{"ref", c.reference}}}}};
    try {
      resolver.resolve_references(args, manager, c.thread_id);
      ADD_FAILURE() << "no error for " << c.reference;
    } catch (const ToolReferenceError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.reference(), c.reference);
      EXPECT_EQ(e.call_id(), c.call_id);
    }
  }
}

TEST_F(ToolReferenceResolverTest, ReportsTheFirstBadReferenceInKeyOrder) {
  try {
    resolve(R"({"first": "$tool_output.bad one", "second": "$tool_output.", "third": "$tool_output.missing"})");
    FAIL() << "no error";
  } catch (const ToolReferenceError& e) {
    EXPECT_EQ(e.reference(), "$tool_output.bad one");
    EXPECT_EQ(std::string(e.what()),
              "Invalid reference format: $tool_output.bad one. Expected: $tool_output.<call_id> | "
              "Reference: $tool_output.bad one");
  }
}

TEST_F(ToolReferenceResolverTest, OutputsWhoseIdsDoNotFitTheSyntaxCanBeStoredButNotNamed) {
  store("t1", "id.with.dots", "x");
  EXPECT_TRUE(manager.get_output("id.with.dots", "t1"));
  EXPECT_THROW(resolve(R"({"d": "$tool_output.id.with.dots"})"), ToolReferenceError);
}

}  // namespace
}  // namespace tarn_agents
