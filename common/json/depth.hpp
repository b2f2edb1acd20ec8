#pragma once
// How deeply a JSON value nests. Copying, printing and comparing a value are
// recursive, so a value nested thousands of levels deep ends the process;
// every JSON that comes from outside is measured first, without recursion,
// and refused past the bound.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json/text.hpp"

namespace murvanto {

// The deepest nesting any JSON read from outside may have; the same bound the
// enrichment records' reader keeps.
inline constexpr std::size_t kMaxJsonDepth = 128;

// A scalar nests 0 levels, [] and {} one, [[1]] two. Both stop looking as
// soon as the bound is passed.
bool nests_deeper_than(const Json& value, std::size_t limit = kMaxJsonDepth);
// Counts brackets outside strings; text that is not JSON is left to the parser.
bool text_nests_deeper_than(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The parser's refusal: "JSON text nested more than 128 levels deep".
std::string too_deep_description();

} // namespace murvanto
