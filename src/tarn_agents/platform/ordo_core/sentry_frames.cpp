#include "tarn_agents/platform/ordo_core/sentry_frames.hpp"

#include <boost/json/object.hpp>
#include <boost/stacktrace/frame.hpp>

#include <unwind.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarn_agents::ordo_core {

namespace json = boost::json;

namespace {

std::string hex_address(const void* address) {
  char text[2 + 16 + 1];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  return text;
}

// A frame of the reporting rather than of the code that caught the error.
bool reports(const std::string& function) {
  for (const char* machinery :
       {"tarn_agents::ordo_core::report_exception",
        "tarn_agents::ordo_core::SentryLoggingHandler::", "tarn_agents::logkit::"}) {
    if (function.starts_with(machinery)) return true;
  }
  return false;
}

struct Walk {
  void** out;
  std::size_t count = 0;
  std::size_t skip;
};

_Unwind_Reason_Code record_frame(_Unwind_Context* context, void* argument) {
  auto& walk = *static_cast<Walk*>(argument);
  const _Unwind_Ptr address = _Unwind_GetIP(context);
  if (address == 0) return _URC_END_OF_STACK;
  if (walk.skip > 0) {
    --walk.skip;
    return _URC_NO_REASON;
  }
  walk.out[walk.count++] = reinterpret_cast<void*>(address);
  return walk.count == MAX_STACK_FRAMES ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

StackAddresses capture_stack() noexcept {
  try {
    void* frames[MAX_STACK_FRAMES];
    Walk walk{frames, 0, 1};  // this function's own frame
    _Unwind_Backtrace(record_frame, &walk);
    return std::make_shared<const std::vector<void*>>(frames, frames + walk.count);
  } catch (...) {
    return nullptr;
  }
}

json::array sentry_frames(const StackAddresses& stack) {
  json::array frames;
  if (!stack) return frames;
  bool inner = true;  // still among the innermost frames
  std::vector<json::object> innermost_first;
  innermost_first.reserve(stack->size());
  for (void* address : *stack) {
    // A return address: the call it returns from is the byte before it.
    const auto* call = static_cast<const char*>(address) - 1;
    const boost::stacktrace::frame frame(call);
    std::string function = frame.name();
    if (inner && reports(function)) continue;
    inner = false;
    json::object entry{{"instruction_addr", hex_address(address)}};
    if (!function.empty()) entry["function"] = function;
    const std::string file = frame.source_file();
    if (!file.empty()) {
      entry["filename"] = file;
      if (const std::size_t line = frame.source_line(); line > 0) entry["lineno"] = line;
    }
    innermost_first.push_back(std::move(entry));
  }
  for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) frames.emplace_back(std::move(*it));
  return frames;
}

void prepare_frame_names() noexcept {
  try {
    // Any address will do: the first look-up reads every loaded module's.
    (void)boost::stacktrace::frame(reinterpret_cast<const void*>(&prepare_frame_names)).source_line();
  } catch (...) {
  }
}

}  // namespace tarn_agents::ordo_core
