#pragma once
// Masking of personal data in free text: e-mail addresses, payment card
// numbers (Luhn-valid, 13 to 19 digits), national identity numbers (16
// digits standing alone), taxpayer numbers in their dotted form
// ("01.234.567.8-901.234"), phone numbers (international "+...",
// trunk "0..." or "(area)" forms with 9 to 15 digits) and API keys (well-known
// key prefixes, "Bearer" tokens and values after key-like names such as
// "api_key=" or "password:"). Each finding is replaced by a fixed label.

#include <string>
#include <string_view>

namespace tarn_agents::ordo_core {

inline constexpr const char* MASKED_EMAIL = "[REDACTED_EMAIL]";
inline constexpr const char* MASKED_PHONE = "[REDACTED_PHONE]";
inline constexpr const char* MASKED_CARD = "[REDACTED_CARD]";
inline constexpr const char* MASKED_API_KEY = "[REDACTED_API_KEY]";
inline constexpr const char* MASKED_NATIONAL_ID = "[REDACTED_NATIONAL_ID]";
inline constexpr const char* MASKED_TAX_ID = "[REDACTED_TAX_ID]";
// Written in place of a text that could not be scanned, so nothing leaks.
inline constexpr const char* MASKING_FAILED = "[REDACTED: masking failed]";

// The text with every finding replaced; never throws.
std::string mask_pii(std::string_view text) noexcept;

// The same without the quick checks that let a rule skip a text that cannot
// hold its finding: every rule scans. Gives the same text as mask_pii.
std::string mask_pii_full_scan(std::string_view text) noexcept;

}  // namespace tarn_agents::ordo_core
