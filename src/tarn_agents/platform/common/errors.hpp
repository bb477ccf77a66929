#pragma once
// The library's exception hierarchy. Every error raised at an API boundary is
// one of these, so callers can catch `common::Error` for all of them or a
// specific kind. Messages are the user-facing texts, kept verbatim.

#include <exception>
#include <stdexcept>
#include <string>

namespace tarn_agents::common {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  // The Python-style class name of the error ("ValueError", ...), used where a
  // text form such as "ValueError: message" reaches a user.
  virtual const char* kind() const noexcept { return "Exception"; }
};

#define COMMON_DEFINE_ERROR(Name, Base)                                   \
  class Name : public Base {                                              \
   public:                                                                \
    using Base::Base;                                                     \
    const char* kind() const noexcept override { return #Name; }          \
  };

COMMON_DEFINE_ERROR(ValueError, Error)
COMMON_DEFINE_ERROR(KeyError, Error)
COMMON_DEFINE_ERROR(TypeError, Error)
COMMON_DEFINE_ERROR(ConnectionError, Error)
COMMON_DEFINE_ERROR(PermissionError, Error)
COMMON_DEFINE_ERROR(TimeoutError, Error)
COMMON_DEFINE_ERROR(AttributeError, Error)
COMMON_DEFINE_ERROR(ModuleNotFoundError, Error)

// A runtime error may wrap the lower failure it was raised from.
class RuntimeError : public Error {
 public:
  explicit RuntimeError(const std::string& message, std::exception_ptr cause = nullptr)
      : Error(message), cause_(std::move(cause)) {}
  const char* kind() const noexcept override { return "RuntimeError"; }
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

COMMON_DEFINE_ERROR(NotImplementedError, RuntimeError)

// A record failed validation; `field()` names the offending field (dotted path
// for nested records, empty when the record as a whole is wrong).
class ValidationError : public ValueError {
 public:
  ValidationError(std::string field, const std::string& message)
      : ValueError(field.empty() ? message : field + ": " + message), field_(std::move(field)) {}
  const char* kind() const noexcept override { return "ValidationError"; }
  const std::string& field() const noexcept { return field_; }

 private:
  std::string field_;
};

#undef COMMON_DEFINE_ERROR

// The kind name of any exception: ours report their own, others are reported
// by their general category.
inline const char* error_kind(const std::exception& e) noexcept {
  if (auto* ours = dynamic_cast<const Error*>(&e)) return ours->kind();
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "IndexError";
  return "Exception";
}

// The message of a stored exception: `what()` for a standard exception,
// `unknown` for anything else, empty for no exception.
inline std::string exception_message(const std::exception_ptr& error, const std::string& unknown = "unknown error") {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return unknown;
  }
}

}  // namespace tarn_agents::common
