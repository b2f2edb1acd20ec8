/*
 * Wraps SQLite's C calls so that a failure comes back as a database error with SQLite's message. A
 * connection opens the file, then prepares statements and keeps them by their SQL text; a caller
 * binds values, steps through rows, reads columns and resets. Statements stay owned by the
 * connection and report errors through it, so they must not outlive it. Two guard objects change
 * the connection for as long as they live: one can interrupt long statements, the other switches
 * triggers off.
 */
#include "enrichment/store/sqlite.hpp"

#include <cctype>
#include <charconv>

#include <sqlite3.h>

namespace murvanto::enrichment::sqlite {

Statement::~Statement() { sqlite3_finalize(handle_); }

Status Statement::check(int code) {
	if (code == SQLITE_OK) return {};
	return fail(Error::database(owner_->last_error()));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go away
// before the statement runs.
Status Statement::bind_text(int index, std::string_view text) {
	return check(sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_null(int index) { return check(sqlite3_bind_null(handle_, index)); }

Result<bool> Statement::step() {
	int code = sqlite3_step(handle_);
	if (code == SQLITE_ROW) return true;
	if (code == SQLITE_DONE) return false;
	// The message is copied before the reset, since later calls on the connection may replace it.
	// After a failure the statement is already reset, so callers need not do it.
	std::string message = owner_->last_error();
	sqlite3_reset(handle_);
	return fail(Error::database(std::move(message)));
}

Result<std::string> Statement::column_text(int index) {
	// The text is asked for before its size: the first call converts the value to UTF-8 and the
	// second then counts those bytes. Using the size keeps any zero bytes inside the text.
	const unsigned char* text = sqlite3_column_text(handle_, index);
	int size = sqlite3_column_bytes(handle_, index);
	if (!text) {
		// A NULL column, or a conversion that ran out of memory.
		if (sqlite3_errcode(sqlite3_db_handle(handle_)) == SQLITE_NOMEM) return fail(Error::database(owner_->last_error()));
		return std::string();
	}
	return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

Status Statement::run() {
	while (true) {
		MV_ASSIGN_OR_RETURN(bool row, step());
		if (!row) {
			reset();
			return {};
		}
	}
}

void Statement::reset() { sqlite3_reset(handle_); }

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path, OpenOptions options) {
	sqlite3* handle = nullptr;
	int flags = (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
	// SQLite does not accept the create flag together with read-only, so read_only wins over
	// create.
	if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
	int code = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
	if (code != SQLITE_OK) {
		// A failed open usually still gives a handle, which holds the message and must be closed;
		// closing a null one does nothing.
		std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
		sqlite3_close(handle);
		return fail(Error::database(std::move(message)));
	}
	sqlite3_extended_result_codes(handle, 0);
	// From here the connection owns the handle, so the early return below closes it too.
	auto connection = std::unique_ptr<Connection>(new Connection(handle));
	if (sqlite3_busy_timeout(handle, options.busy_timeout_ms) != SQLITE_OK)
		return fail(Error::database(connection->last_error()));
	return connection;
}

Connection::~Connection() {
	// Statements are finalized first: sqlite3_close refuses with "busy" while any remain, and the
	// file would stay open.
	statements_.clear();
	sqlite3_close(handle_);
}

std::string Connection::last_error() const { return sqlite3_errmsg(handle_); }

// Stops at the first statement that fails; those before it keep their effect unless a surrounding
// transaction is rolled back.
Status Connection::execute_batch(const std::string& sql) {
	char* message = nullptr;
	int code = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message);
	if (code == SQLITE_OK) return {};
	std::string text = message ? message : sqlite3_errstr(code);
	sqlite3_free(message);
	return fail(Error::database(std::move(text)));
}

// The same text gives the same statement, so preparing it again while an earlier use is still
// stepping rewinds that use and clears its values. The pointer stays valid until the connection
// closes or detach() drops the statement.
Result<Statement*> Connection::prepare(const std::string& sql) {
	auto found = statements_.find(sql);
	if (found != statements_.end()) {
		sqlite3_reset(found->second->handle_);
		sqlite3_clear_bindings(found->second->handle_);
		return found->second.get();
	}
	sqlite3_stmt* handle = nullptr;
	int code = sqlite3_prepare_v3(handle_, sql.c_str(), static_cast<int>(sql.size() + 1), SQLITE_PREPARE_PERSISTENT,
	                              &handle, nullptr);
	if (code != SQLITE_OK) {
		sqlite3_finalize(handle);
		return fail(Error::database(last_error()));
	}
	auto statement = std::unique_ptr<Statement>(new Statement(this, handle));
	Statement* raw = statement.get();
	statements_.emplace(sql, std::move(statement));
	return raw;
}

Result<std::optional<std::string>> Connection::query_text(const std::string& sql) {
	MV_ASSIGN_OR_RETURN(Statement * statement, prepare(sql));
	MV_ASSIGN_OR_RETURN(bool row, statement->step());
	if (!row) {
		statement->reset();
		return std::optional<std::string>{};
	}
	// The text is copied out before the reset, which ends the row it is read from.
	auto text = statement->column_text(0);
	statement->reset();
	if (!text) return fail(std::move(text).error());
	return std::optional<std::string>{std::move(*text)};
}

Status Connection::attach_read_only(const std::filesystem::path& path, const std::string& schema) {
	// A URI name, so that "mode=ro" applies: every byte but the plain ones
	// is escaped, since '?', '#' and '%' would otherwise end or change the name.
	std::string uri = "file:";
	static constexpr char kHex[] = "0123456789ABCDEF";
	// Unsigned, so that bytes above 127 are valid for isalnum and shift to an index of 0 to 15.
	// For example '?' is 0x3F and becomes "%3F".
	for (unsigned char byte : path.string()) {
		if (std::isalnum(byte) || byte == '/' || byte == '-' || byte == '_' || byte == '.' || byte == '~') {
			uri += static_cast<char>(byte);
		} else {
			uri += '%';
			uri += kHex[byte >> 4];
			uri += kHex[byte & 15];
		}
	}
	uri += "?mode=ro";
	// The path is bound as a value, but the schema name goes into the SQL as it is, so it must be
	// a plain identifier.
	MV_ASSIGN_OR_RETURN(Statement * statement, prepare("ATTACH DATABASE ?1 AS " + schema));
	MV_RETURN_IF_ERROR(statement->bind_text(1, uri));
	MV_RETURN_IF_ERROR(statement->run());
	// A file that is no store (or none at all) fails here rather than later.
	return execute_batch("SELECT count(*) FROM " + schema + ".sqlite_master");
}

Status Connection::detach(const std::string& schema) {
	// Statements kept for the attached tables would keep it in use.
	for (auto it = statements_.begin(); it != statements_.end();) {
		// With the schema "carried", a statement reading "carried.jobs" is finalized here, and
		// pointers to it from prepare() end with it.
		if (it->first.find(schema + ".") != std::string::npos) {
			it = statements_.erase(it);
		} else {
			++it;
		}
	}
	return execute_batch("DETACH DATABASE " + schema);
}

// Autocommit is off from BEGIN until COMMIT or ROLLBACK, so zero means a transaction is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(handle_) == 0; }

int64_t Connection::total_changes() const { return sqlite3_total_changes64(handle_); }

int64_t Connection::data_version() {
	auto version = query_text("PRAGMA data_version");
	// A failed query, a missing row and text that is no number all give -1.
	if (!version || !*version) return -1;
	int64_t out = -1;
	const std::string& text = **version;
	if (std::from_chars(text.data(), text.data() + text.size(), out).ec != std::errc()) return -1;
	return out;
}

Connection::StopWhen::StopWhen(sqlite3* handle, std::function<bool()> stop) : handle_(handle), stop_(std::move(stop)) {
	// SQLite keeps this object's address, so it must stay where it was made. A connection has one
	// such handler: a second guard replaces the first, and whichever ends first removes it for
	// both.
	sqlite3_progress_handler(handle_, 1000, &StopWhen::asked, this);
}

Connection::StopWhen::~StopWhen() { sqlite3_progress_handler(handle_, 0, nullptr, nullptr); }

// Runs in the middle of a step, so `stop` must not use this connection. A nonzero answer makes
// that step fail as interrupted.
int Connection::StopWhen::asked(void* self) { return static_cast<StopWhen*>(self)->stop_() ? 1 : 0; }

std::unique_ptr<Connection::StopWhen> Connection::stop_when(std::function<bool()> stop) {
	return std::unique_ptr<StopWhen>(new StopWhen(handle_, std::move(stop)));
}

namespace {
// Sets SQLite's switch of the connection's triggers; true when it took.
// Statements prepared before are prepared again at their next use, with or
// without the triggers.
bool set_triggers(sqlite3* handle, bool on) {
	// SQLite writes the resulting setting here; -1 matches neither value, so the switch counts as
	// taken only when SQLite reports it.
	int now = -1;
	if (sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, on ? 1 : 0, &now) != SQLITE_OK) return false;
	return now == (on ? 1 : 0);
}
} // namespace

// Switching back on cannot fail once switching off took: it is the same
// call with the other value.
Connection::TriggersOff::~TriggersOff() { (void)set_triggers(handle_, true); }

Result<std::unique_ptr<Connection::TriggersOff>> Connection::triggers_off() {
	if (!set_triggers(handle_, false)) {
		(void)set_triggers(handle_, true);
		return fail(Error::database(last_error()));
	}
	// The guard keeps only the raw handle, so it must be destroyed before the connection is.
	return std::unique_ptr<TriggersOff>(new TriggersOff(handle_));
}

std::string library_version() { return sqlite3_libversion(); }

} // namespace murvanto::enrichment::sqlite
