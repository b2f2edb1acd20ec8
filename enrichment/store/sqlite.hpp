#pragma once
// The one place that calls SQLite. Failures carry SQLite's own message text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace murvanto::enrichment::sqlite {

class Connection;

// A prepared statement, reset and cleared each time the connection hands it out.
class Statement {
public:
	Statement(const Statement&) = delete;
	Statement& operator=(const Statement&) = delete;
	~Statement();

	// Parameters are numbered from 1, as ?1, ?2 in the statement text.
	Status bind_text(int index, std::string_view text);
	Status bind_null(int index);
	// True when a row is ready, false once the statement is done.
	Result<bool> step();
	// Column `index` of the current row as text (NULL reads as empty text).
	Result<std::string> column_text(int index);
	// Steps to the end (for writes), then resets.
	Status run();
	// Ends the current use: a statement left on a row keeps a read open.
	void reset();

private:
	friend class Connection;
	Statement(Connection* owner, sqlite3_stmt* handle) : owner_(owner), handle_(handle) {}
	Status check(int code);

	Connection* owner_;
	sqlite3_stmt* handle_;
};

class Connection {
public:
	struct OpenOptions {
		bool create = true;
		int busy_timeout_ms = 10000;
		// Only reads: another dataset's store that is copied, never changed.
		bool read_only = false;
	};

	// Read and write, URI names allowed, without SQLite's own locking between
	// threads: the caller serialises every use.
	static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path, OpenOptions options);
	Connection(const Connection&) = delete;
	Connection& operator=(const Connection&) = delete;
	~Connection();

	// Runs every statement of the text in order.
	Status execute_batch(const std::string& sql);
	// A statement for the text, prepared once and kept for later calls.
	Result<Statement*> prepare(const std::string& sql);
	// The text of the first row's first column, or nothing when there is no row.
	Result<std::optional<std::string>> query_text(const std::string& sql);
	bool in_transaction() const;
	// Makes another store file readable as `schema` (its tables named
	// "<schema>.<table>"), opened only for reading; its reads inside a
	// transaction of this connection see one snapshot. Not inside a transaction.
	Status attach_read_only(const std::filesystem::path& path, const std::string& schema);
	Status detach(const std::string& schema);
	// Rows this connection has inserted, updated or deleted since it opened.
	int64_t total_changes() const;
	// Changes when another connection commits to the file; -1 when unreadable.
	int64_t data_version();

	std::string last_error() const;

	// While it lives, a statement of this connection stops with SQLite's
	// "interrupted" failure as soon as `stop` answers true (asked every
	// thousand steps of a statement). For long work that must give way,
	// such as a copy when the program closes; one at a time.
	class StopWhen {
	public:
		StopWhen(const StopWhen&) = delete;
		StopWhen& operator=(const StopWhen&) = delete;
		~StopWhen();

	private:
		friend class Connection;
		StopWhen(sqlite3* handle, std::function<bool()> stop);
		static int asked(void* self);
		sqlite3* handle_;
		std::function<bool()> stop_;
	};
	std::unique_ptr<StopWhen> stop_when(std::function<bool()> stop);

	// While it lives, no trigger stored in the file fires for this
	// connection's statements (SQLite's own switch, for this connection
	// only), and a statement of many rows writes them straight in. For a
	// bulk write whose caller does the triggers' work once itself.
	class TriggersOff {
	public:
		TriggersOff(const TriggersOff&) = delete;
		TriggersOff& operator=(const TriggersOff&) = delete;
		~TriggersOff();

	private:
		friend class Connection;
		explicit TriggersOff(sqlite3* handle) : handle_(handle) {}
		sqlite3* handle_;
	};
	Result<std::unique_ptr<TriggersOff>> triggers_off();

private:
	explicit Connection(sqlite3* handle) : handle_(handle) {}

	sqlite3* handle_;
	std::map<std::string, std::unique_ptr<Statement>, std::less<>> statements_;
};

// The SQLite library's version text, such as "3.40.1".
std::string library_version();

} // namespace murvanto::enrichment::sqlite
