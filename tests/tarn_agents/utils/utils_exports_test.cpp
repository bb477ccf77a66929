// The package header alone must bring in every name the utils package
// gathers; this file includes nothing else of the package, so a name that the
// header stops exporting fails the build here.
#include "tarn_agents/utils/utils.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(UtilsPackage, OneHeaderExportsTheGatheredNames) {
  using namespace tarn_agents;
  EXPECT_EQ(create_error_response("boom"), "Error: boom");
  auto response = create_text_artifact_response("done", "hello", "note.txt");
  EXPECT_EQ(response.at("result"), "done");
  static_assert(std::is_function_v<decltype(create_artifact_response)>);
  static_assert(std::is_function_v<decltype(create_artifact_command)>);
  static_assert(std::is_function_v<decltype(create_multiple_artifacts_command)>);
  static_assert(std::is_function_v<decltype(validate_references)>);
  static_assert(std::is_function_v<decltype(serialize_references_for_metadata)>);
  static_assert(std::is_function_v<decltype(add_references_chunks)>);
  EXPECT_NO_THROW(LoggerManager().get_logger("tarn_agents.utils"));
}

}  // namespace
