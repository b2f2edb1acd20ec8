/*
 * Measures nesting without recursion, so the check itself can't exhaust the call stack. One
 * function walks a parsed value with its own stack; the other counts brackets in raw text before
 * any parsing.
 */
#include "common/json/depth.hpp"

#include <utility>
#include <vector>

namespace murvanto {

bool nests_deeper_than(const Json& value, std::size_t limit) {
	// Each entry: a container and its own level (1 for the outermost).
	std::vector<std::pair<const Json*, std::size_t>> pending;
	// A scalar is never pushed, so it passes even with a limit of 0.
	if (value.is_structured()) pending.emplace_back(&value, 1);
	while (!pending.empty()) {
		auto [container, level] = pending.back();
		pending.pop_back();
		if (level > limit) return true;
		for (const auto& child : *container) {
			if (child.is_structured()) pending.emplace_back(&child, level + 1);
		}
	}
	return false;
}

bool text_nests_deeper_than(std::string_view text, std::size_t limit) {
	std::size_t level = 0;
	bool in_string = false;
	bool escaped = false;
	for (char c : text) {
		if (in_string) {
			// Only the byte after a backslash is skipped, so in "\\" the second backslash doesn't
			// escape the closing quote.
			if (escaped) {
				escaped = false;
			} else if (c == '\\') {
				escaped = true;
			} else if (c == '"') {
				in_string = false;
			}
			continue;
		}
		switch (c) {
		case '"': in_string = true; break;
		case '[':
		case '{':
			if (++level > limit) return true;
			break;
		case ']':
		case '}':
			// A stray closer at level 0 is ignored; decrementing would wrap the unsigned level to
			// a huge value.
			if (level > 0) --level;
			break;
		default: break;
		}
	}
	return false;
}

std::string too_deep_description() {
	return "JSON text nested more than " + std::to_string(kMaxJsonDepth) + " levels deep";
}

} // namespace murvanto
