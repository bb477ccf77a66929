#include "tarn_agents/platform/ordo_core/sentry_frames.hpp"

#include "tarn_agents/platform/ordo_core/detail/frame_names.hpp"

#include <boost/json/object.hpp>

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

// Outermost first, addresses alone.
json::array unnamed_frames(const std::vector<void*>& stack) {
  json::array frames;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    frames.emplace_back(json::object{{"instruction_addr", hex_address(*it)}});
  return frames;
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

json::array sentry_frames(const StackAddresses& stack, const std::function<bool()>& give_up) {
  if (!stack) return {};
  // A return address: the call it returns from is the byte before it.
  std::vector<const void*> calls;
  calls.reserve(stack->size());
  for (void* address : *stack) calls.push_back(static_cast<const char*>(address) - 1);
  const std::optional<std::vector<detail::FrameName>> names = detail::name_frames(calls, give_up);
  if (!names) return unnamed_frames(*stack);
  bool inner = true;  // still among the innermost frames
  std::vector<json::object> innermost_first;
  innermost_first.reserve(stack->size());
  for (std::size_t i = 0; i < stack->size(); ++i) {
    const detail::FrameName& name = (*names)[i];
    if (inner && reports(name.function)) continue;
    inner = false;
    json::object entry{{"instruction_addr", hex_address((*stack)[i])}};
    if (!name.function.empty()) entry["function"] = name.function;
    if (!name.file.empty()) {
      entry["filename"] = name.file;
      if (name.line > 0) entry["lineno"] = name.line;
    }
    innermost_first.push_back(std::move(entry));
  }
  json::array frames;
  for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) frames.emplace_back(std::move(*it));
  return frames;
}

void prepare_frame_names() noexcept { detail::read_frame_names_soon(); }

}  // namespace tarn_agents::ordo_core
