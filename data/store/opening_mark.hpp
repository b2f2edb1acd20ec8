#pragma once
// The mark of a dataset's first opening: "<id>.duckdb.opening" beside the
// cache database, made before the database and held (an exclusive lock on
// it) by the opening until its import is committed, then removed. A process
// killed in between leaves the mark, held by no one, beside a half-made
// database (tens of megabytes of a large file's import, with its log):
// the next start of the program removes both, and so does the next opening
// of the dataset before it imports the file afresh.
//
// So a database with no mark beside it is complete, and one whose mark is
// held is being made, by this process or another, and is left alone. An
// opening that finds the database complete makes no mark: a later open, an
// enrichment's answers written into it, never meet one.
#include <cstddef>
#include <filesystem>

#include "common/error.hpp"

namespace murvanto::data {

class OpeningMark {
public:
	// For an opening of `database`: held when the database is still to be
	// made, either absent or half-made by an opening that was killed (then
	// removed first, with its log and spill folder); not held when the
	// database is complete. Waits while another opening of the same dataset
	// holds the mark, and decides once it is let go.
	static Result<OpeningMark> take(const std::filesystem::path& database);

	OpeningMark() = default;
	OpeningMark(OpeningMark&& other) noexcept;
	OpeningMark& operator=(OpeningMark&& other) noexcept;
	OpeningMark(const OpeningMark&) = delete;
	OpeningMark& operator=(const OpeningMark&) = delete;
	// Lets go of a mark still held, which stays where it is.
	~OpeningMark();

	bool held() const { return fd_ >= 0; }
	// The database is complete: the mark is removed, then let go. A mark
	// that cannot be removed is an error: the next start would take the
	// database it stands beside for a half-made one.
	Status remove();

private:
	OpeningMark(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
	void let_go();

	std::filesystem::path path_;
	int fd_ = -1;
};

// Removes a cache database and its write-ahead log; an error other than a
// missing file is the first one met, after both were tried.
Status remove_cache_database(const std::filesystem::path& database);

// Removes in `storage` the databases a killed opening left (their logs and
// spill folders with them, the mark last); marks another opening holds stay.
// Answers how many went.
std::size_t remove_unfinished_datasets(const std::filesystem::path& storage);

} // namespace murvanto::data
