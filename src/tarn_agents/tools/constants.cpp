#include "tarn_agents/tools/constants.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"
#include <cstdlib>

namespace tarn_agents {

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

OrdoSettings OrdoSettings::from_environment() {
  return OrdoSettings{environment("ORDO_API_BASE_URL"), environment("ORDO_API_KEY")};
}

// Never destroyed, nor the map below: tools read them on any thread, while
// the process exits too.
const OrdoSettings& ordo_settings() {
  static const common::NoDestructor<OrdoSettings> settings(OrdoSettings::from_environment());
  return *settings;
}

const std::optional<std::string>& ORDO_API_BASE_URL() { return ordo_settings().api_base_url; }
const std::optional<std::string>& ORDO_API_KEY() { return ordo_settings().api_key; }

const std::map<Action, EnumDescription>& ActionEndpointMap::MAP = *new std::map<Action, EnumDescription>{
    {Action::GITHUB, describe_enum<GitHubEndpoint>()},
    {Action::GOOGLE, describe_enum<GoogleEndpoint>()},
    {Action::GOOGLE_DRIVE, describe_enum<GoogleDriveEndpoint>()},
    {Action::GOOGLE_MAIL, describe_enum<GoogleMailEndpoint>()},
    {Action::TWITTER, describe_enum<TwitterEndpoint>()},
};

}  // namespace tarn_agents
