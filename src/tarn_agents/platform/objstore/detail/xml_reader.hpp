#pragma once
// Just enough XML for S3 answers: the text of named elements in a flat or
// shallow document (Error, ListBucketResult), entities decoded. No DTDs, no
// namespaces beyond ignoring attributes, no mixed content.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::objstore {

// The raw inner text of every `<tag ...>...</tag>` (or empty for `<tag/>`),
// in document order. Elements of the same name must not nest.
std::vector<std::string_view> xml_elements(std::string_view xml, std::string_view tag);

// The decoded text of the first `tag` element, or nothing when absent.
std::optional<std::string> xml_text(std::string_view xml, std::string_view tag);

// Character references (&#38; &#x26;) and the five predefined entities
// decoded; anything else is kept as written.
std::string xml_unescape(std::string_view text);

}  // namespace tarn_agents::objstore
