#include "tarn_agents/platform/ordo_core/regex_pii_logger_handler.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"

#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/ordo_core/pii_masker.hpp"

#include "tarn_agents/platform/common/fork_safe_mutex.hpp"

#include <map>
#include <mutex>

namespace tarn_agents::ordo_core {
namespace {

void mask_strings(boost::json::value& value) {
  if (auto* s = value.if_string()) {
    *s = mask_pii(*s);
  } else if (auto* o = value.if_object()) {
    for (auto& item : *o) mask_strings(item.value());
  } else if (auto* a = value.if_array()) {
    for (auto& item : *a) mask_strings(item);
  }
}

}  // namespace

void RegexPiiLoggingHandler::emit(logkit::LogRecord& record) {
  record.msg = mask_pii(record.msg);
  if (record.exc_info) {
    record.exc_info->message = mask_pii(record.exc_info->message);
    record.exc_info->traceback = mask_pii(record.exc_info->traceback);
  }
  if (record.exc_text) record.exc_text = mask_pii(*record.exc_text);
  for (auto& item : record.attributes) mask_strings(item.value());
}

void init_regex_pii_logging_handler(const std::optional<std::string>& logger_name,
                                    bool pii_regex_process_enabled) {
  // Never destroyed: loggers are taken on any thread, while the process
  // exits too.
  struct Installed {
    common::ForkSafeMutex mutex;
    std::map<std::string, logkit::HandlerPtr> handlers;
  };
  static common::NoDestructor<Installed> state;
  auto& installed = state->handlers;
  const std::string name = logger_name.value_or("");
  auto& logger = logkit::get_logger(name);
  logkit::HandlerPtr removed;  // let go of after the lock, which a fork waits for
  std::lock_guard lock(state->mutex);
  auto it = installed.find(name);
  if (!pii_regex_process_enabled) {
    if (it != installed.end()) {
      logger.remove_handler(it->second);
      removed = std::move(it->second);
      installed.erase(it);
    }
    return;
  }
  if (it == installed.end()) it = installed.emplace(name, std::make_shared<RegexPiiLoggingHandler>()).first;
  // Put back at the front if something removed it in the meantime.
  logger.insert_handler_front(it->second);
}

}  // namespace tarn_agents::ordo_core
