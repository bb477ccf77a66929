#include "tarn_agents/platform/ordo_core/regex_pii_logger_handler.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/published.hpp"

#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/ordo_core/pii_masker.hpp"

#include <map>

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
  // Read without a lock; never destroyed: loggers are taken on any thread,
  // while the process exits too.
  using Installed = std::map<std::string, logkit::HandlerPtr>;
  static common::NoDestructor<common::Published<Installed>> installed;
  const std::string name = logger_name.value_or("");
  auto& logger = logkit::get_logger(name);
  logkit::HandlerPtr handler;
  if (!pii_regex_process_enabled) {
    installed->change([&](const Installed& now) -> std::optional<Installed> {
      auto it = now.find(name);
      handler = it == now.end() ? nullptr : it->second;
      if (!handler) return std::nullopt;
      Installed next = now;
      next.erase(name);
      return next;
    });
    if (handler) logger.remove_handler(handler);
    return;
  }
  {
    const common::ReadSection reading;
    const auto& now = installed->read(reading);
    if (auto it = now.find(name); it != now.end()) handler = it->second;
  }
  if (!handler) {
    auto made = std::make_shared<RegexPiiLoggingHandler>();
    installed->change([&](const Installed& now) -> std::optional<Installed> {
      if (auto it = now.find(name); it != now.end()) {
        handler = it->second;
        return std::nullopt;
      }
      handler = made;
      Installed next = now;
      next.emplace(name, made);
      return next;
    });
  }
  // Put back at the front if something removed it in the meantime; a logger
  // that has it already is left as it is.
  logger.insert_handler_front(handler);
}

}  // namespace tarn_agents::ordo_core
