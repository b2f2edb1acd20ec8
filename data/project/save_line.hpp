#pragma once
// The writes of one dataset's project file, one at a time and in the order
// they were prepared. A save takes its place while it holds the store's lock,
// which orders it against every other call on the store, and may write after
// that lock is let go: page reads never wait for a file write, and a later
// save is never overtaken by an earlier one that is still writing.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace murvanto::data {

class SaveLine : public std::enable_shared_from_this<SaveLine> {
public:
	// One save's place in the line. Its turn comes when every earlier place
	// has ended; ending it (or dropping it unused) lets the next one go.
	class Place {
	public:
		Place(Place&& other) noexcept;
		Place& operator=(Place&&) = delete;
		Place(const Place&) = delete;
		Place& operator=(const Place&) = delete;
		~Place();

		// Waits for the turn; the place holds it until it ends.
		void wait_turn();

	private:
		friend class SaveLine;
		Place(std::shared_ptr<SaveLine> line, std::uint64_t number) : line_(std::move(line)), number_(number) {}

		std::shared_ptr<SaveLine> line_;
		std::uint64_t number_ = 0;
	};

	// The line of a dataset, shared by every store opened on it in this
	// process (a released and reopened store keeps its line while a write of
	// the former one is under way).
	static std::shared_ptr<SaveLine> of(const std::string& dataset_id);

	// A place behind every place taken before.
	Place join();

	// Tests only: called with the dataset id each time a save's turn begins,
	// before the project files are read and written; empty to stop.
	using TurnHook = std::function<void(const std::string& dataset_id)>;
	static void set_turn_hook(TurnHook hook);

	explicit SaveLine(std::string dataset_id) : dataset_id_(std::move(dataset_id)) {}

private:
	void wait_for(std::uint64_t number);
	void leave(std::uint64_t number);

	const std::string dataset_id_;
	std::mutex mutex_;
	std::condition_variable turn_;
	std::uint64_t issued_ = 0;
	std::uint64_t serving_ = 0;
	// Places that ended before their turn came.
	std::set<std::uint64_t> left_early_;
};

} // namespace murvanto::data
