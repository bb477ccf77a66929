// hello_world_pii_logger
//
// This example shows how to use the LoggerManager to initialize a logger with
// PII logging enabled. It logs one message carrying sample personal data; the
// masking that the logger manager installs for the logger hides each value
// before the JSON line is written to standard error.

#include "examples/common/program.hpp"

#include "tarn_agents/utils/logger_manager.hpp"

#include "tarn_agents/platform/logging/level.hpp"

#include <string>

namespace {

using namespace tarn_agents;

// Four made-up lines: identity-card number, e-mail address, two mobile
// numbers (international and national form), taxpayer number.
const std::string sensitive_info =
    "contoh nomor ktp 3174052509880007\n"
    "contoh email budi.santoso@contoh.co.id\n"
    "contoh nomor telepon +628123456789 dan 0812345678901.\n"
    "contoh npwp 09.254.294.3-407.000";

}  // namespace

int main() {
  return examples::run_program([] {
    auto& logger = LoggerManager().get_logger("tarn_agents.examples.hello_world_pii_logger");
    logger.set_level(logkit::DEBUG);
    logger.info("Logging sensitive information for processing: \n" + sensitive_info);
  });
}
