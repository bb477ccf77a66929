#include "tarn_agents/platform/ordo_core/sentry_frames.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"

#include <boost/json/object.hpp>
#include <boost/stacktrace/frame.hpp>

#include <unwind.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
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

// The frames of `stack`, named on the calling thread.
json::array frames_named_here(const std::vector<void*>& stack) {
  bool inner = true;  // still among the innermost frames
  std::vector<json::object> innermost_first;
  innermost_first.reserve(stack.size());
  for (void* address : stack) {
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
  json::array frames;
  for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) frames.emplace_back(std::move(*it));
  return frames;
}

// The one thread of the process that names frames. Boost.Stacktrace's
// libbacktrace backend keeps what it reads of the debug information in
// state of the calling thread (thread_local in the library Boost builds,
// in every release), which it never frees: each thread that named frames
// read it all again, about 20 MB and 0.4 s of CPU, and kept it until the
// process ended (every start of telemetry made a Sentry worker that did).
// This thread reads it once, as soon as it starts, and keeps it for the
// process; a caller hands it a stack and waits for the frames. It never
// ends, nor is the namer destroyed: a Sentry worker may still wait for it
// while the process exits.
class FrameNamer {
 public:
  static FrameNamer& instance() {
    static common::NoDestructor<FrameNamer> namer;
    return *namer;
  }

  // Starts the thread, which reads the debug information first; at once.
  void start() {
    std::lock_guard lock(mutex_);
    start_locked();
  }

  // The frames of `stack`, named on the namer's thread; addresses alone
  // when it could not be started.
  json::array name(const std::vector<void*>& stack) {
    Request request{&stack};
    std::unique_lock lock(mutex_);
    if (!start_locked()) {
      lock.unlock();
      json::array frames;
      for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        frames.emplace_back(json::object{{"instruction_addr", hex_address(*it)}});
      }
      return frames;
    }
    requests_.push_back(&request);
    wake_.notify_one();
    answered_.wait(lock, [&] { return request.done; });
    return std::move(request.frames);
  }

 private:
  struct Request {
    const std::vector<void*>* stack;
    json::array frames;
    bool done = false;
  };

  bool start_locked() noexcept {
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
        started_ = true;
      } catch (...) {
      }
    }
    return started_;
  }

  [[noreturn]] void run() {
    // Any address will do: the first look-up reads every loaded module's.
    (void)boost::stacktrace::frame(reinterpret_cast<const void*>(&hex_address)).source_line();
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !requests_.empty(); });
      Request& request = *requests_.front();
      requests_.pop_front();
      lock.unlock();
      json::array frames;
      try {
        frames = frames_named_here(*request.stack);
      } catch (...) {
      }
      lock.lock();
      request.frames = std::move(frames);
      request.done = true;
      answered_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;      // a request came
  std::condition_variable answered_;  // a request was named
  std::deque<Request*> requests_;
  bool started_ = false;
};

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
  if (!stack) return {};
  return FrameNamer::instance().name(*stack);
}

void prepare_frame_names() noexcept { FrameNamer::instance().start(); }

}  // namespace tarn_agents::ordo_core
