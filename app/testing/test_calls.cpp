/*
 * Turns the front door's callback replies into a blocking call, and adds the text and file helpers
 * that tests compare with. An Outcome is read in a fixed order: taken, then answered, then the
 * reply, because each part means something only once the one before it is true. The text helpers
 * follow that order, while the file helpers work on the disk alone.
 */
#include "app/testing/test_calls.hpp"

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "common/json/text.hpp"

namespace murvanto::app::testing {

Outcome call(FrontDoor& door, const std::string& command, Json args, std::chrono::milliseconds wait) {
	struct Shared {
		std::mutex mutex;
		std::condition_variable cv;
		int answers = 0;
		Reply reply;
	};
	// Owned by the responder too, so a reply that comes after the wait has run out still finds
	// live memory.
	auto shared = std::make_shared<Shared>();
	Outcome outcome;
	outcome.taken = door.dispatch(command, std::move(args), [shared](Reply reply) {
		std::lock_guard<std::mutex> lock(shared->mutex);
		// Later replies raise the count but leave the first one in place, so a double answer shows
		// as answers == 2.
		if (++shared->answers == 1) shared->reply = std::move(reply);
		shared->cv.notify_all();
	});
	if (!outcome.taken) return outcome;
	std::unique_lock<std::mutex> lock(shared->mutex);
	// The predicate also covers a reply given inside dispatch, whose notification came before this
	// wait began.
	outcome.answered = shared->cv.wait_for(lock, wait, [&] { return shared->answers > 0; });
	// A second answer would come right after the first: give it a moment.
	lock.unlock();
	// Slept with the mutex free: a responder blocked on it could not be counted.
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	lock.lock();
	outcome.answers = shared->answers;
	outcome.reply = shared->reply;
	return outcome;
}

std::string text_of(const Outcome& outcome) {
	if (!outcome.taken) return "not taken";
	if (!outcome.answered) return "no answer";
	if (!outcome.reply) return "error: " + outcome.reply.error();
	return to_compact_json(*outcome.reply);
}

std::string failure_of(FrontDoor& door, const std::string& command, Json args) {
	auto outcome = call(door, command, std::move(args));
	if (!outcome.answered || outcome.reply) return "unexpected: " + text_of(outcome);
	return outcome.reply.error();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
}

std::string read_file(const std::filesystem::path& path) {
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::filesystem::path> staging_leftovers(const std::filesystem::path& projects) {
	std::vector<std::filesystem::path> out;
	std::error_code ignored;
	if (!std::filesystem::exists(projects, ignored)) return out;
	for (const auto& entry : std::filesystem::directory_iterator(projects)) {
		if (entry.path().filename().string().starts_with("export-")) out.push_back(entry.path());
	}
	return out;
}

} // namespace murvanto::app::testing
