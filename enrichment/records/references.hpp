#pragma once
// The column references of a prompt: each "{{" opens one and the first "}}"
// after it closes it; there is no escape, and a "}}" nothing opened is text.
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace murvanto::enrichment {

// Walks the prompt from left to right, handing `text` every stretch outside
// references and `reference` the inner text of each reference as written.
// An opening without its closing fails with `unclosed`; the first failure of
// `reference` ends the walk.
template <class OnText, class OnReference>
Status scan_references(std::string_view prompt, const char* unclosed, OnText text, OnReference reference) {
	size_t at = 0;
	while (true) {
		const size_t open = prompt.find("{{", at);
		if (open == std::string_view::npos) break;
		text(prompt.substr(at, open - at));
		const size_t close = prompt.find("}}", open + 2);
		if (close == std::string_view::npos) return fail(unclosed);
		MV_RETURN_IF_ERROR(reference(prompt.substr(open + 2, close - open - 2)));
		at = close + 2;
	}
	text(prompt.substr(at));
	return {};
}

} // namespace murvanto::enrichment
