// The connector platform's vocabulary and settings.

#include "tarn_agents/tools/constants.hpp"

#include "support/scoped_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace common = tarn_agents::common;
using namespace tarn_agents;

namespace {

TEST(ConnectorVocabulary, MembersTheirTextsAndTheApplicationMap) {
  EXPECT_EQ(enum_from_value<Action>("github"), Action::GITHUB);
  EXPECT_EQ(enum_value(Action::GOOGLE_MAIL), "google_mail");
  try {
    enum_from_value<Action>("GITHUB");
    FAIL();
  } catch (const common::ValueError& e) {
    EXPECT_STREQ(e.what(), "'GITHUB' is not a valid Action");
  }
  EXPECT_EQ(enum_from_value<GitHubEndpoint>("get_weekly_commit_count "), GitHubEndpoint::GET_WEEKLY_COMMIT_COUNTS);
  EXPECT_THROW(enum_from_value<GitHubEndpoint>("get_weekly_commit_count"), common::ValueError);

  EXPECT_EQ(EnumTraits<GitHubEndpoint>::members.size(), 24u);
  EXPECT_EQ(EnumTraits<GoogleDriveEndpoint>::members.size(), 20u);
  EXPECT_EQ(EnumTraits<GoogleDocsEndpoint>::members.size(), 11u);
  EXPECT_EQ(EnumTraits<TwitterEndpoint>::members.size(), 7u);
  EXPECT_EQ(EnumTraits<GoogleMailEndpoint>::members.size(), 28u);
  EXPECT_EQ(EnumTraits<GoogleMailEndpoint>::members.back().member, GoogleMailEndpoint::USERINFO);
  EXPECT_EQ(enum_value(GoogleDriveEndpoint::INTEGRATIONS), enum_value(GitHubEndpoint::INTEGRATIONS));

  ASSERT_EQ(ActionEndpointMap::MAP.size(), 5u);
  EXPECT_EQ(ActionEndpointMap::MAP.at(Action::GITHUB).value_of("GET_PULL"), "get_pull");
  const auto& google = ActionEndpointMap::MAP.at(Action::GOOGLE);
  EXPECT_EQ(google.type_name, "GoogleEndpoint");
  ASSERT_EQ(google.members.size(), 4u);
  EXPECT_EQ(google.members.back().name, "USERINFO");
  EXPECT_THROW(google.value_of("GET_PULL"), common::AttributeError);
}

TEST(ConnectorSettings, AbsentDiffersFromEmpty) {
  tarn_agents::testing::ScopedEnvironment env;
  env.unset("ORDO_API_BASE_URL");
  env.set("ORDO_API_KEY", "");
  OrdoSettings settings = OrdoSettings::from_environment();
  EXPECT_FALSE(settings.api_base_url);
  EXPECT_EQ(settings.api_key, "");
}

}  // namespace
