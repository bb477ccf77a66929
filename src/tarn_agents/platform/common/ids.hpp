#pragma once
// Random identifiers: UUID version 4 texts and the 8-hex short ids derived
// from them.

#include <string>

namespace tarn_agents::common {

// A random UUID4 in its canonical lower-case form
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" (y one of 8, 9, a, b).
std::string uuid4();

// The first 8 hexadecimal digits of a new UUID4.
std::string short_id();

}  // namespace tarn_agents::common
