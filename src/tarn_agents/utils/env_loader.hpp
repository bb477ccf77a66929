#pragma once
// Loading the nearest ".env" file into the process environment, for programs
// that use the library. Logs go to the plain logger
// "tarn_agents.utils.env_loader".

namespace tarn_agents {

// Finds ".env" from the working directory upwards and sets its variables;
// with `override` (the default) they replace variables already set. Logs
// "Successfully loaded .env from <path>" at debug level (the path is empty
// when no file was found); any failure is logged as the warning
// "Could not load .env file: <error>" and the call returns normally.
void load_local_env(bool override = true) noexcept;

}  // namespace tarn_agents
