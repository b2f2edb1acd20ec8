#pragma once
// SQL text pieces. Every name the store writes into SQL goes through
// quote_identifier and every text value through quote_literal; nothing else
// from outside is ever pasted into a statement.
#include <string>
#include <string_view>

namespace murvanto::data::plots {

// "name" with inner double quotes doubled.
std::string quote_identifier(std::string_view name);
// 'text' with inner single quotes doubled.
std::string quote_literal(std::string_view text);

} // namespace murvanto::data::plots
