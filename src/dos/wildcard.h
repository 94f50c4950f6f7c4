#pragma once

#include <string>
#include <string_view>

namespace fenru::dos {

// 8.3 matching: both sides become 11 characters (name padded to 8, extension to 3, upper
// case); '*' fills the rest of its part with '?'; '?' matches any character or the padding.
bool matches83(std::string_view pattern, std::string_view name);
bool hasWildcards(std::string_view s);
std::string to83Key(std::string_view name);   // the 11-character form

}  // namespace fenru::dos
