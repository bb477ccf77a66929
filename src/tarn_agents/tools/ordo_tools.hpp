#pragma once
// The tools the connector platform generates, per application, on first
// lookup: ORDO_AUTOMATED_TOOLS["twitter"] asks the platform (once per
// process) which applications it offers and, for an offered one, generates
// its tools, within ORDO_FETCH_MAX_RETRIES attempts each. Only a non-empty
// list is kept; every later lookup of that application returns the same
// tools without asking again. Nothing else (contains, get, size, keys) ever
// contacts the platform.
//
//   chat::Tools twitter = ORDO_AUTOMATED_TOOLS["twitter"];   // empty when none can be had
//
// Missing settings, an unreachable platform or a failing generation give an
// empty list, logged; only a platform address that is not http(s) raises, at
// discovery.

#include "tarn_agents/tools/constants.hpp"

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents {

// The applications the platform is known to connect. Informational: lookups
// use the platform's live list.
inline const std::vector<std::string> ORDO_MODULES = {"github", "twitter", "google", "google_drive", "google_mail",
                                                      "google_docs"};

// The platform's application list within ORDO_FETCH_MAX_RETRIES attempts;
// empty when a setting is missing (nothing is asked) or every attempt failed.
std::vector<std::string> get_ordo_modules_with_retry();
std::vector<std::string> get_ordo_modules_with_retry(const OrdoSettings& settings);

// The process's application list: discovered at the first call and kept for
// the process's life (an empty one too). A discovery that raises keeps
// nothing. Concurrent first callers wait for the one discovery.
std::vector<std::string> get_ordo_modules();

class LazyOrdoToolsDict {
 public:
  // Over the process's settings and application list.
  LazyOrdoToolsDict();
  // Over a platform of its own, with its own application list.
  explicit LazyOrdoToolsDict(OrdoSettings settings);
  LazyOrdoToolsDict(const LazyOrdoToolsDict&) = delete;
  LazyOrdoToolsDict& operator=(const LazyOrdoToolsDict&) = delete;

  // The kept tools of `app`, else what `missing(app)` gives.
  chat::Tools operator[](const std::string& app);
  // Generates the tools of an application the platform offers and keeps a
  // non-empty result; an application it does not offer gives an empty list
  // at once. Concurrent lookups of absent applications take turns, so an
  // application's tools are generated once.
  chat::Tools missing(const std::string& app);

  bool contains(const std::string& app) const;
  std::optional<chat::Tools> get(const std::string& app) const;
  chat::Tools get(const std::string& app, chat::Tools fallback) const;
  std::size_t size() const;
  std::vector<std::string> keys() const;

 private:
  std::vector<std::string> modules();
  chat::Tools generate(const std::string& app) const;

  std::optional<OrdoSettings> own_settings_;  // none: the process's
  std::optional<std::vector<std::string>> own_modules_;
  mutable std::mutex entries_mutex_;
  std::map<std::string, chat::Tools> entries_;
  std::mutex generation_mutex_;  // held while a miss asks the platform
};

// The process-wide dictionary, never destroyed: threads may look tools up
// while the process exits.
extern LazyOrdoToolsDict& ORDO_AUTOMATED_TOOLS;

}  // namespace tarn_agents
