#include "tarn_agents/tools/ordo_tools.hpp"

#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/ordo_connectors/connector.hpp"
#include "tarn_agents/platform/ordo_connectors/tool_generator.hpp"

#include <algorithm>
#include <exception>

namespace tarn_agents {

namespace {

logkit::Logger& ordo_tools_logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.tools.ordo_tools");
  return instance;
}

bool ordo_setting_present(const std::optional<std::string>& setting) { return setting && !setting->empty(); }

std::string attempt_text(int attempt) {
  return "(attempt " + std::to_string(attempt) + " / " + std::to_string(ORDO_FETCH_MAX_RETRIES) + ")";
}

}  // namespace

std::vector<std::string> get_ordo_modules_with_retry() { return get_ordo_modules_with_retry(ordo_settings()); }

std::vector<std::string> get_ordo_modules_with_retry(const OrdoSettings& settings) {
  if (!ordo_setting_present(settings.api_base_url) || !ordo_setting_present(settings.api_key)) {
    ordo_tools_logger().warning("ORDO credentials missing (base_url or api_key); returning empty modules list");
    return {};
  }
  // Outside the attempts: a bad address reaches the caller.
  ordo_connectors::OrdoConnector platform(*settings.api_base_url, *settings.api_key);
  std::vector<std::string> modules;
  for (int attempt = 1; attempt <= ORDO_FETCH_MAX_RETRIES; ++attempt) {
    try {
      modules = platform.get_available_modules();
      if (!modules.empty()) return modules;
      ordo_tools_logger().warning("Failed to get ORDO available modules, retrying... " + attempt_text(attempt));
    } catch (const std::exception& e) {
      ordo_tools_logger().exception("Exception when getting ORDO available modules " + attempt_text(attempt) + ": " +
                                    e.what());
    }
  }
  ordo_tools_logger().error("Failed to get ORDO available modules after maximum retries");
  return modules;
}

std::vector<std::string> get_ordo_modules() {
  // Never destroyed: tools are looked up on any thread, while the process
  // exits too.
  struct Discovered {
    std::mutex mutex;
    std::optional<std::vector<std::string>> modules;
  };
  static common::NoDestructor<Discovered> discovered;
  std::lock_guard lock(discovered->mutex);
  if (!discovered->modules) discovered->modules = get_ordo_modules_with_retry();
  return *discovered->modules;
}

LazyOrdoToolsDict::LazyOrdoToolsDict() = default;

LazyOrdoToolsDict::LazyOrdoToolsDict(OrdoSettings settings) : own_settings_(std::move(settings)) {}

chat::Tools LazyOrdoToolsDict::operator[](const std::string& app) {
  if (auto kept = get(app)) return *kept;
  return missing(app);
}

chat::Tools LazyOrdoToolsDict::missing(const std::string& app) {
  std::lock_guard turn(generation_mutex_);
  // Another lookup may have generated it while this one waited.
  if (auto kept = get(app)) return *kept;
  const auto offered = modules();
  if (std::find(offered.begin(), offered.end(), app) == offered.end()) return {};
  chat::Tools tools;
  for (int attempt = 1; attempt <= ORDO_FETCH_MAX_RETRIES; ++attempt) {
    try {
      tools = generate(app);
      if (!tools.empty()) {
        std::lock_guard lock(entries_mutex_);
        entries_[app] = tools;
        return tools;
      }
      ordo_tools_logger().warning("Failed to create ORDO tools, retrying... " + attempt_text(attempt));
    } catch (const std::exception& e) {
      ordo_tools_logger().exception("Exception when creating ORDO tools for app '" + app + "' " +
                                    attempt_text(attempt) + ": " + e.what());
    }
  }
  ordo_tools_logger().error("Failed to create ORDO tools after maximum retries");
  return tools;
}

std::vector<std::string> LazyOrdoToolsDict::modules() {
  if (!own_settings_) return get_ordo_modules();
  if (!own_modules_) own_modules_ = get_ordo_modules_with_retry(*own_settings_);
  return *own_modules_;
}

chat::Tools LazyOrdoToolsDict::generate(const std::string& app) const {
  const OrdoSettings& settings = own_settings_ ? *own_settings_ : ordo_settings();
  ordo_connectors::ORDOConnectorToolGenerator generator(settings.api_base_url.value_or(""),
                                                        settings.api_key.value_or(""), app);
  return generator.generate_tools();
}

bool LazyOrdoToolsDict::contains(const std::string& app) const {
  std::lock_guard lock(entries_mutex_);
  return entries_.contains(app);
}

std::optional<chat::Tools> LazyOrdoToolsDict::get(const std::string& app) const {
  std::lock_guard lock(entries_mutex_);
  auto it = entries_.find(app);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

chat::Tools LazyOrdoToolsDict::get(const std::string& app, chat::Tools fallback) const {
  auto kept = get(app);
  return kept ? std::move(*kept) : std::move(fallback);
}

std::size_t LazyOrdoToolsDict::size() const {
  std::lock_guard lock(entries_mutex_);
  return entries_.size();
}

std::vector<std::string> LazyOrdoToolsDict::keys() const {
  std::lock_guard lock(entries_mutex_);
  std::vector<std::string> names;
  for (const auto& [name, tools] : entries_) names.push_back(name);
  return names;
}

LazyOrdoToolsDict& ORDO_AUTOMATED_TOOLS = *new LazyOrdoToolsDict();

}  // namespace tarn_agents
