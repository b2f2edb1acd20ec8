/*
 * Holds each answer from put to the one take that moves it out, and keeps a running total of the
 * text bytes held. Names are not counted in that total.
 */
#include "shell/answer_store.hpp"

namespace murvanto::shell {

bool is_answer_name(std::string_view name) {
	if (name.empty() || name.size() > 100) return false;
	for (const char c : name) {
		const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
		                   c == '_' || c == '.';
		if (!plain) return false;
	}
	return true;
}

bool AnswerStore::put(std::string name, std::string text) {
	// Measured before the move empties `text`.
	const std::size_t size = text.size();
	// try_emplace leaves the existing answer untouched, and the total is raised only after a real
	// insertion.
	if (!answers_.try_emplace(std::move(name), std::move(text)).second) return false;
	bytes_ += size;
	return true;
}

std::optional<std::string> AnswerStore::take(std::string_view name) {
	auto it = answers_.find(std::string(name));
	if (it == answers_.end()) return std::nullopt;
	std::string text = std::move(it->second);
	answers_.erase(it);
	bytes_ -= text.size();
	return text;
}

void AnswerStore::clear() {
	answers_.clear();
	bytes_ = 0;
}

} // namespace murvanto::shell
