/*
 * Hands out numbered places in one queue per dataset and blocks each holder until its number is
 * served. Joining issues the number, and destroying the Place gives it back, which moves the queue
 * on and wakes the waiters. The registry holds weak pointers, so a line lives only while something
 * else, such as a Place, owns it.
 */
#include "data/project/save_line.hpp"

#include <map>
#include <utility>

namespace murvanto::data {
namespace {

struct Lines {
	std::mutex mutex;
	std::map<std::string, std::weak_ptr<SaveLine>> by_dataset;
	SaveLine::TurnHook hook;
};

Lines& lines() {
	static Lines instance;
	return instance;
}

// Copied out under the lock and called without it, so a hook may itself call set_turn_hook.
SaveLine::TurnHook current_hook() {
	std::lock_guard<std::mutex> lock(lines().mutex);
	return lines().hook;
}

} // namespace

std::shared_ptr<SaveLine> SaveLine::of(const std::string& dataset_id) {
	Lines& all = lines();
	std::lock_guard<std::mutex> lock(all.mutex);
	std::erase_if(all.by_dataset, [](const auto& entry) { return entry.second.expired(); });
	std::weak_ptr<SaveLine>& slot = all.by_dataset[dataset_id];
	if (auto line = slot.lock()) return line;
	auto line = std::make_shared<SaveLine>(dataset_id);
	slot = line;
	return line;
}

void SaveLine::set_turn_hook(TurnHook hook) {
	std::lock_guard<std::mutex> lock(lines().mutex);
	lines().hook = std::move(hook);
}

SaveLine::Place SaveLine::join() {
	std::lock_guard<std::mutex> lock(mutex_);
	return Place(shared_from_this(), issued_++);
}

void SaveLine::wait_for(std::uint64_t number) {
	{
		std::unique_lock<std::mutex> lock(mutex_);
		turn_.wait(lock, [&] { return serving_ == number; });
	}
	if (auto hook = current_hook()) hook(dataset_id_);
}

void SaveLine::leave(std::uint64_t number) {
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (number != serving_) {
			// If 1 and 2 leave while 0 is served, both are kept here; when 0 ends, serving_ steps
			// to 1 and skips on to 3.
			left_early_.insert(number);
			return;
		}
		++serving_;
		while (left_early_.erase(serving_) == 1) ++serving_;
	}
	// Each waiter looks for its own number, so waking a single one could miss the next in turn.
	turn_.notify_all();
}

SaveLine::Place::Place(Place&& other) noexcept
    : line_(std::move(other.line_)), number_(other.number_) {}

SaveLine::Place::~Place() {
	if (line_) line_->leave(number_);
}

void SaveLine::Place::wait_turn() { line_->wait_for(number_); }

} // namespace murvanto::data
