#pragma once
// The text of an exception as the executors' messages show it.

#include <exception>
#include <string>

namespace tarn_agents {

// what() of a standard exception; "unknown error" for anything else.
std::string exception_text(const std::exception_ptr& error);
// The same for the exception being handled.
inline std::string exception_text_of_current() { return exception_text(std::current_exception()); }

}  // namespace tarn_agents
