#pragma once
// Tool and agent names as words for the thinking panel:
// "table_generator" -> "Table Generator", "JSONParser" -> "JSON Parser",
// "delegate_to_TableAgent" -> "Table Agent" (with prefix removal).

#include <string>
#include <string_view>

namespace tarn_agents {

// 1. With `remove_delegate_prefix`, every "delegate_to_" is removed.
// 2. "_" becomes a blank.
// 3. A text without upper-case letters: split at white space, each word
//    capitalised (first letter upper, the rest lower), joined by one blank.
// 4. Otherwise blanks are inserted between an ASCII lower-case letter or
//    digit and an ASCII upper-case letter, then between an ASCII upper-case
//    letter and an upper-case letter followed by a lower-case one; the words
//    are split at white space; all-upper words stay, others are capitalised.
// Case mapping beyond ASCII follows Unicode (ICU).
std::string _format_name(std::string_view name, bool remove_delegate_prefix = false);

}  // namespace tarn_agents
