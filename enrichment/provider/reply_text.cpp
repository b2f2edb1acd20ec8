/*
 * Turns a Gemini answer into one JSON value. The visible text of the answer's parts is joined
 * first; a candidate is then cut out of it, checked for depth and parsed. With web search and a
 * json fence, the candidate is the block that closes the reply; otherwise it is the whole text,
 * less a fence around it. The helpers pass views into the caller's text, which must outlive them.
 */
#include "enrichment/provider/reply_text.hpp"

#include "common/json/depth.hpp"
#include "common/text.hpp"

namespace murvanto::enrichment::provider {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kOpeningFence = "```json";
constexpr const char* kSeveralBlocks = "Gemini devolvió varios bloques de resultado";

// Cuts White_Space from the end only.
std::string_view trim_end(std::string_view text) {
	std::string_view trimmed = trim_white_space(text);
	if (trimmed.empty()) return trimmed;
	// The pointer difference is the length of the leading white space, which is kept: for "  a "
	// it is 2, plus 1 for "a", so 3 characters stay.
	return text.substr(0, static_cast<size_t>(trimmed.data() - text.data()) + trimmed.size());
}

size_t count_fences(std::string_view text) {
	size_t count = 0;
	for (size_t at = text.find(kFence); at != std::string_view::npos; at = text.find(kFence, at + kFence.size()))
		++count;
	return count;
}

Result<std::string_view> web_candidate(std::string_view text, size_t opening) {
	if (text.substr(0, opening).find(kFence) != std::string_view::npos) return fail(kSeveralBlocks);
	std::string_view after = text.substr(opening + kOpeningFence.size());
	// Exactly one fence, the closing one, may follow; an unclosed block gets the same message as a
	// second block.
	if (count_fences(after) != 1) return fail(kSeveralBlocks);
	after = trim_end(after);
	if (!after.ends_with(kFence)) return fail("El resultado JSON debe cerrar la respuesta");
	after.remove_suffix(kFence.size());
	return after;
}

std::string_view plain_candidate(std::string_view text) {
	std::string_view rest;
	if (text.starts_with(kOpeningFence)) {
		rest = text.substr(kOpeningFence.size());
	} else if (text.starts_with(kFence)) {
		rest = text.substr(kFence.size());
	} else {
		return text;
	}
	rest = trim_end(rest);
	// Without a closing fence the text goes back whole, opening fence included, and then fails to
	// parse.
	if (!rest.ends_with(kFence)) return text;
	rest.remove_suffix(kFence.size());
	return rest;
}

} // namespace

std::string parts_text(const Json& parts) {
	std::string text;
	if (!parts.is_array()) return text;
	for (const Json& part : parts) {
		if (!part.is_object()) continue;
		auto body = part.find("text");
		if (body == part.end() || !body->is_string()) continue;
		auto thought = part.find("thought");
		// Only a literal true hides a part; a "thought" of another type leaves its text in.
		if (thought != part.end() && thought->is_boolean() && thought->get<bool>()) continue;
		text += body->get_ref<const std::string&>();
	}
	return text;
}

Result<Json> extract_json(std::string_view reply, bool web_search) {
	std::string_view text = trim_white_space(reply);
	std::string_view candidate;
	const size_t opening = text.find(kOpeningFence);
	if (web_search && opening != std::string_view::npos) {
		MV_ASSIGN_OR_RETURN(candidate, web_candidate(text, opening));
	} else {
		candidate = plain_candidate(text);
	}
	candidate = trim_white_space(candidate);
	const char* invalid = "Gemini devolvió JSON inválido";
	// Depth is measured on the text, before a deeply nested value is built.
	if (text_nests_deeper_than(candidate)) return fail(invalid);
	Json value = Json::parse(std::string(candidate), nullptr, false);
	if (value.is_discarded()) return fail(invalid);
	return value;
}

} // namespace murvanto::enrichment::provider
