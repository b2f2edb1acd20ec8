#pragma once
// What the reader holds of one workbook while it reads a sheet: the shared
// strings, the sheet's own texts and its cells. All of it is counted against
// one budget before it is allocated, so a workbook that would need more (one
// string of gigabytes, millions of texts, a sheet of a billion cells) is
// refused with a sentence instead of exhausting the machine's memory.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace murvanto::data::xlsx {

class MemoryBudget {
public:
	explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}

	// Counts `bytes` more; false, counting nothing, when that passes the limit.
	bool take(std::uint64_t bytes) {
		if (bytes > limit_ - held_) return false;
		held_ += bytes;
		return true;
	}
	void give(std::uint64_t bytes) { held_ -= std::min(bytes, held_); }
	std::uint64_t held() const { return held_; }
	std::uint64_t limit() const { return limit_; }

	// The refusal, naming the limit.
	Error refusal() const;

private:
	std::uint64_t limit_;
	std::uint64_t held_ = 0;
};

// Makes room in `items` for `count` elements in all. A growing vector holds
// its old block and the new one at once, so the new block is counted before
// it is taken and the old one given back after.
template <class T>
bool reserve_within(std::vector<T>& items, std::size_t count, MemoryBudget& budget) {
	if (count <= items.capacity()) return true;
	const std::size_t old_capacity = items.capacity();
	const std::size_t capacity = std::max(count, old_capacity + old_capacity / 2);
	if (!budget.take(static_cast<std::uint64_t>(capacity) * sizeof(T))) return false;
	items.reserve(capacity);
	budget.give(static_cast<std::uint64_t>(old_capacity) * sizeof(T));
	return true;
}

// The same for the bytes of a text being read piece by piece.
inline bool reserve_within(std::string& text, std::size_t count, MemoryBudget& budget) {
	if (count <= text.capacity()) return true;
	const std::size_t old_capacity = text.capacity();
	const std::size_t capacity = std::max(count, old_capacity * 2);
	if (!budget.take(capacity + 1)) return false;
	text.reserve(capacity);
	budget.give(old_capacity > 15 ? old_capacity + 1 : 0);
	return true;
}

// The bytes a stored copy of `text` allocates (none for a short text, which
// lives inside the string object).
inline std::uint64_t heap_bytes(const std::string& text) {
	return text.capacity() > 15 ? static_cast<std::uint64_t>(text.capacity()) + 1 : 0;
}

} // namespace murvanto::data::xlsx
