#include "tarn_agents/utils/env_loader.hpp"

#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/utils/env_file.hpp"

#include <exception>
#include <string>

namespace tarn_agents {

void load_local_env(bool override) noexcept {
  try {
    auto& logger = logkit::get_logger("tarn_agents.utils.env_loader");
    try {
      auto path = find_dotenv();
      load_dotenv(path, override);
      logger.debug("Successfully loaded .env from " + path);
    } catch (const std::exception& e) {
      logger.warning(std::string("Could not load .env file: ") + e.what());
    }
  } catch (...) {
    // Logging itself failed; there is nowhere left to report it.
  }
}

}  // namespace tarn_agents
