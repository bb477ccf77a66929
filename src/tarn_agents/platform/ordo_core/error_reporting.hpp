#pragma once
// The process's error monitoring: the Sentry client that init_telemetry
// installed, if any, and reporting an exception through it.

#include "tarn_agents/platform/ordo_core/sentry_client.hpp"
#include "tarn_agents/platform/ordo_core/span.hpp"


#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::ordo_core {

std::shared_ptr<SentryClient> installed_sentry_client();
void install_sentry_client(std::shared_ptr<SentryClient> client);

// Sends the exception as an error event when a client is installed, with
// the calling thread's stack (where the error was caught: an exception keeps
// no record of where it was raised); never throws. Returns the event id, or
// nothing.
std::optional<std::string> report_exception(std::exception_ptr error, std::string_view logger = {},
                                            const std::optional<SpanContext>& trace = std::nullopt);

// The exception's class name ("ValueError", "std::runtime_error"); its text
// is common::exception_message.
std::string exception_type_name(std::exception_ptr error);

}  // namespace tarn_agents::ordo_core
