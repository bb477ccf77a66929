#include "tarn_agents/utils/metadata_vocabulary.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"

#include <string>

namespace tarn_agents {
namespace {

template <class E, std::size_t N>
E lookup(const std::array<E, N>& members, std::string_view text, const char* type_name) {
  for (auto member : members) {
    if (to_string(member) == text) return member;
  }
  throw common::ValueError("'" + std::string(text) + "' is not a valid " + type_name);
}

boost::json::object thinking_record(std::string_view data_value) {
  return boost::json::object{{"data_type", THINKING_DATA_TYPE}, {"data_value", data_value}};
}

}  // namespace

MetadataFieldKeys metadata_field_key_from_string(std::string_view text) {
  return lookup(METADATA_FIELD_KEYS, text, "MetadataFieldKeys");
}
Kind kind_from_string(std::string_view text) { return lookup(KINDS, text, "Kind"); }
Status status_from_string(std::string_view text) { return lookup(STATUSES, text, "Status"); }
DefaultStepMessages default_step_message_from_string(std::string_view text) {
  return lookup(DEFAULT_STEP_MESSAGES, text, "DefaultStepMessages");
}

const boost::json::object& FINAL_THINKING_AND_ACTIVITY_INFO() {
  static const common::NoDestructor<boost::json::object> record(
      thinking_record("**All process has finished**\n\nThe tasks have been finished."));
  return *record;
}

const boost::json::object& DEFAULT_THINKING_AND_ACTIVITY_INFO() {
  static const common::NoDestructor<boost::json::object> record(
      thinking_record("**Performing agent tasks**\n\nProcessing the tasks."));
  return *record;
}

}  // namespace tarn_agents
