// The package header alone must bring in every executor under the names
// code is written against; this file includes nothing else of the package,
// so an executor that the header stops exporting fails the build here.
#include "tarn_agents/a2a/server/server.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(A2AServerPackage, OneHeaderExportsEveryExecutor) {
  using namespace tarn_agents;
  static_assert(std::is_base_of_v<BaseA2AExecutor, LangGraphA2AExecutor>);
  static_assert(std::is_base_of_v<BaseA2AExecutor, GoogleADKExecutor>);
  static_assert(std::is_base_of_v<BaseA2AExecutor, LangflowA2AExecutor>);
  // The Google ADK executor's earlier name is the same class.
  static_assert(std::is_same_v<GoogleADKA2AExecutor, GoogleADKExecutor>);
  static_assert(std::is_aggregate_v<StatusUpdateParams>);
  // Each is built from an agent and refuses one that is not its kind.
  EXPECT_THROW(GoogleADKExecutor(nullptr), common::TypeError);
  EXPECT_THROW(LangGraphA2AExecutor(nullptr), common::TypeError);
  EXPECT_THROW(LangflowA2AExecutor(nullptr), common::TypeError);
}

}  // namespace
