#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace standin {

// Bytes from the wire (a decoded path, a header) as valid UTF-8: each byte that is not part of
// a well-formed sequence becomes U+FFFD. JSON holds only valid text; anything else makes
// dump() throw.
std::string validText(std::string_view bytes);

// Compact JSON text that never throws: a string that is not valid UTF-8 is written with
// U+FFFD in place of its bad bytes.
std::string dumped(const nlohmann::json& value);

} // namespace standin
