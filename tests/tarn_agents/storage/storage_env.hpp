#pragma once
// Every storage variable unset for the life of the guard (and restored
// after), so that a test sets exactly what it means to.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/openai/scoped_env.hpp"

namespace tarn_agents::testing {

class StorageEnv {
 public:
  StorageEnv() {
    for (const char* name : {"OBJECT_STORAGE_URL", "OBJECT_STORAGE_USER", "OBJECT_STORAGE_PASSWORD",
                             "OBJECT_STORAGE_BUCKET", "OBJECT_STORAGE_SECURE", "TOOL_OUTPUT_STORAGE_TYPE",
                             "TOOL_OUTPUT_OBJECT_PREFIX", "TOOL_OUTPUT_USE_JSON"}) {
      set(name, std::nullopt);
    }
  }
  void set(const std::string& name, std::optional<std::string> value) {
    guards_.push_back(std::make_unique<fake_openai::ScopedEnv>(name, std::move(value)));
  }
  // The four required MinIO variables, plus "secure" off.
  void minio(const std::string& endpoint, const std::string& bucket) {
    set("OBJECT_STORAGE_URL", endpoint);
    set("OBJECT_STORAGE_USER", "AKID");
    set("OBJECT_STORAGE_PASSWORD", "secret");
    set("OBJECT_STORAGE_BUCKET", bucket);
    set("OBJECT_STORAGE_SECURE", "false");
  }

 private:
  // Restored in reverse order of setting.
  struct Reverse {
    std::vector<std::unique_ptr<fake_openai::ScopedEnv>>& guards;
    ~Reverse() {
      while (!guards.empty()) guards.pop_back();
    }
  };
  std::vector<std::unique_ptr<fake_openai::ScopedEnv>> guards_;
  Reverse reverse_{guards_};
};

}  // namespace tarn_agents::testing
