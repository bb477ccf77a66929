#include "tarn_agents/platform/logging/log_record.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/level.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <typeinfo>

namespace tarn_agents::logkit {
namespace {

const auto kLoadTime = Clock::now();
const auto kMainThread = std::this_thread::get_id();

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

struct Described {
  std::string type_name;
  std::string message;
  std::exception_ptr cause;
};

std::exception_ptr nested_of(const std::exception& e) {
  if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) return nested->nested_ptr();
  return nullptr;
}

Described describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const common::RuntimeError& err) {
    return {err.kind(), err.what(), err.cause() ? err.cause() : nested_of(err)};
  } catch (const common::Error& err) {
    return {err.kind(), err.what(), nested_of(err)};
  } catch (const std::exception& err) {
    return {demangle(typeid(err).name()), err.what(), nested_of(err)};
  } catch (...) {
    return {"Exception", "unknown error", nullptr};
  }
}

std::uint64_t thread_number() {
  static std::atomic<std::uint64_t> next{1};
  thread_local std::uint64_t mine = next.fetch_add(1);
  return mine;
}

}  // namespace

std::optional<ExcInfo> ExcInfo::capture(std::exception_ptr e) {
  if (!e) return std::nullopt;
  ExcInfo info;
  info.exception = e;
  // Render the chain with the innermost cause first, as a traceback reads.
  std::vector<Described> chain;
  for (auto current = e; current && chain.size() < 32; current = chain.back().cause) {
    chain.push_back(describe(current));
  }
  info.type_name = chain.front().type_name;
  info.message = chain.front().message;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin()) {
      info.traceback += "\nThe above exception was the direct cause of the following exception:\n\n";
    }
    info.traceback += "Traceback (most recent call last):\n";
    info.traceback += it->type_name;
    if (!it->message.empty()) info.traceback += ": " + it->message;
    info.traceback += "\n";
  }
  return info;
}

double LogRecord::created_seconds() const noexcept {
  return static_cast<double>(created.time_since_epoch().count()) / 1e6;
}

int LogRecord::msecs() const noexcept {
  auto us = created.time_since_epoch().count() % 1000000;
  if (us < 0) us += 1000000;
  return static_cast<int>(us / 1000);
}

bool is_reserved_attribute(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 22> kNames{
      "name",     "msg",         "args",      "levelname", "levelno",         "pathname",
      "filename", "module",      "exc_info",  "exc_text",  "stack_info",      "lineno",
      "funcName", "created",     "msecs",     "relativeCreated", "thread",    "threadName",
      "processName", "process",  "message",   "asctime"};
  for (auto n : kNames) {
    if (n == name) return true;
  }
  return false;
}

LogRecord make_record(std::string name, int level, std::string msg, const SourceLocation& where) {
  LogRecord r;
  r.name = std::move(name);
  r.msg = std::move(msg);
  r.levelno = level;
  r.levelname = level_name(level);
  auto now = Clock::now();
  r.created = std::chrono::time_point_cast<std::chrono::microseconds>(now);
  r.relative_created = std::chrono::duration<double, std::milli>(now - kLoadTime).count();
  r.pathname = where.file_name();
  auto slash = r.pathname.find_last_of('/');
  r.filename = slash == std::string::npos ? r.pathname : r.pathname.substr(slash + 1);
  auto dot = r.filename.find_last_of('.');
  r.module = dot == std::string::npos ? r.filename : r.filename.substr(0, dot);
  r.func_name = where.function_name();
  r.lineno = static_cast<int>(where.line());
  r.thread = thread_number();
  r.thread_name = std::this_thread::get_id() == kMainThread ? "MainThread" : "Thread-" + std::to_string(r.thread);
  r.process = static_cast<int>(::getpid());
  r.process_name = "MainProcess";
  return r;
}

}  // namespace tarn_agents::logkit
