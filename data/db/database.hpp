#pragma once
// The one door to DuckDB. Only database*.cpp include DuckDB's headers; the rest
// of the program sees these small types. Every DuckDB exception stops here and
// comes out as a Database error carrying DuckDB's own message text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace murvanto::data::db {

// A cell read from or bound into a statement. Integers keep their sign class;
// every other type (dates, decimals, lists, huge integers) arrives as DuckDB's
// text of the value.
struct Value {
	using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string>;
	Storage v;

	Value() = default;
	Value(std::nullptr_t) {}
	Value(bool b) : v(b) {}
	Value(int i) : v(static_cast<std::int64_t>(i)) {}
	Value(std::int64_t i) : v(i) {}
	Value(std::uint64_t u) : v(u) {}
	Value(double d) : v(d) {}
	Value(std::string s) : v(std::move(s)) {}
	Value(std::string_view s) : v(std::string(s)) {}
	Value(const char* s) : v(std::string(s)) {}

	bool is_null() const { return std::holds_alternative<std::monostate>(v); }
	// Conversions that also read numbers held as text; nullopt for NULL or a
	// value that does not convert.
	std::optional<std::int64_t> as_int64() const;
	std::optional<std::uint64_t> as_uint64() const;
	std::optional<double> as_double() const;
	std::optional<bool> as_bool() const;
	// The value as text (numbers in DuckDB-like plain form); nullopt for NULL.
	std::optional<std::string> as_text() const;

	bool operator==(const Value&) const = default;
};

using Row = std::vector<Value>;

struct ColumnInfo {
	std::string name;
	std::string type; // DuckDB's type name, e.g. "BIGINT", "VARCHAR", "INTEGER[]"
};

struct QueryResult {
	std::vector<ColumnInfo> columns;
	std::vector<Row> rows;

	// First cell of the first row, or a NULL value when there are no rows.
	Value scalar() const;
};

// A result read one row at a time (large pages, exports to memory).
class RowStream {
public:
	virtual ~RowStream() = default;
	virtual const std::vector<ColumnInfo>& columns() const = 0;
	// The next row, nullopt at the end.
	virtual Result<std::optional<Row>> next() = 0;
};

// The most bytes one text value may hold when a read that shows values to
// the user (a page, a row's values, a formula preview) copies it out. The
// engine's memory limit does not bound values copied out of it; this does,
// a few times the 64,000-byte bound on one row's enrichment inputs, so that
// a long text of a source file still reads.
inline constexpr std::size_t kMaxValueBytes = 256000;
// The most bytes one text may hold at any step of a formula (see
// kValueCapFunction): the bound on one row's enrichment inputs.
inline constexpr std::size_t kMaxFormulaTextBytes = 64000;

// A SQL function registered in every database: `mv_value_cap(value, refusal)`
// answers `value` unchanged, unless it is a text longer than
// kMaxFormulaTextBytes; then the statement fails with the text `refusal` as
// a Message error. TRY does not turn that failure into NULL. Wrapped around
// the steps of a formula that can grow a text, it stops a runaway formula at
// the first step past the bound instead of after it has built a text of
// gigabytes.
inline constexpr std::string_view kValueCapFunction = "mv_value_cap";
// `mv_format_pattern(pattern, refusal)`: `pattern` unchanged when it is a
// pattern of `format` whose widths and precisions are written in it and are
// at most kMaxFormulaTextBytes; otherwise the statement fails with `refusal`, the
// way mv_value_cap does. Such a width makes `format` build the whole text
// before any bound can look at it.
inline constexpr std::string_view kFormatPatternFunction = "mv_format_pattern";

// Bounds on what one read copies out of the engine.
struct ReadLimits {
	// The most bytes one text value may hold; 0 for no bound. A longer value
	// is refused before it is copied.
	std::size_t max_value_bytes = 0;
	// The error for a value over the bound in result column `column` (from 0);
	// without it, a generic sentence naming the bound.
	std::function<Error(std::size_t column)> oversized;
};

// What the last failed statement of a connection was, for callers that word
// an engine failure in their own sentence.
// A statement that names a table the database does not hold fails with
// MissingTable, and Connection::missing_table() names that table.
enum class FailureKind { None, OutOfMemory, Interrupted, MissingTable, Other };

// What one statement reads, found by binding it (never planning or running
// it): the tables of the database it looks up, by their catalog names, and
// whether it lists the database's own contents (a table function of the
// engine's catalog, such as duckdb_tables(), or a view over one).
struct StatementReads {
	std::vector<std::string> tables;
	bool catalog = false;
};

// Every running statement of every connection is interrupted, and statements
// started from now on fail at once, until allow_statements(). Called when the
// program closes so that no body stays inside the engine.
void stop_statements();
void allow_statements();
// Whether statements are stopped: a read refused now says nothing of the data,
// and work that runs outside this process's engine (a query worker) must end the same way.
bool statements_stopped();
// The error every statement answers while statements are stopped.
inline constexpr std::string_view kStatementsStopped = "Murvanto se está cerrando.";

struct Config {
	std::optional<std::string> memory_limit;   // "512MB"
	std::optional<int> threads;
	std::optional<bool> preserve_insertion_order;
	std::optional<std::string> temp_directory;
	std::optional<bool> enable_external_access;
	std::optional<bool> enable_progress_bar;
	// Further settings by DuckDB's names, applied before opening.
	std::map<std::string, std::string> options;
	// Extensions are never installed or loaded behind our back.
	bool autoload_extensions = false;
};

class Connection;

class Database : public std::enable_shared_from_this<Database> {
public:
	// Opens (creating when absent) a database file, or an in-memory database
	// for an empty path or ":memory:".
	static Result<std::shared_ptr<Database>> open(const std::string& path, const Config& config = {});
	~Database();

	Result<std::unique_ptr<Connection>> connect();
	const std::string& path() const { return path_; }

	// DuckDB's engine object, for the other adapter files (file systems).
	void* native();

private:
	Database() = default;
	struct Impl;
	std::unique_ptr<Impl> impl_;
	std::string path_;
	friend class Connection;
};

class Appender;

class Connection {
public:
	~Connection();

	// Runs one or several statements separated by ';', discarding results.
	Status execute(std::string_view sql);
	// Runs one statement with bound parameters ($1 / ?), materialising the rows.
	Result<QueryResult> query(std::string_view sql, const std::vector<Value>& params = {});
	// The same, refusing a text value longer than the limits allow.
	Result<QueryResult> query(std::string_view sql, const std::vector<Value>& params, const ReadLimits& limits);
	// Prepares one statement without running it (a bind check); several
	// statements are refused.
	Status prepare(std::string_view sql);
	// Binds one statement without planning or running it and tells what it
	// reads; several statements are refused. Tables reached through a
	// function that takes a query text (query_table, query) count too.
	Result<StatementReads> reads(std::string_view sql);
	// Runs one statement and reads its rows as they come.
	Result<std::unique_ptr<RowStream>> stream(std::string_view sql, const std::vector<Value>& params = {});
	// Runs the query `select` and writes its rows, as they come, into a new
	// table `table` of the default schema, with the columns a CREATE TABLE AS
	// would give it. The table is made by another connection in a
	// transaction of its own that commits after the last row: the query
	// never finds it in its catalog (another transaction's table that has
	// not committed is hidden from it), however the engine orders its steps.
	// An interruption of this connection stops the query.
	Status select_into_new_table(std::string_view select, const std::string& table);

	// Another connection to the same database, with its own transactions and
	// the same message filter.
	Result<std::unique_ptr<Connection>> sibling();

	Status begin();
	Status commit();
	Status rollback();

	Result<std::unique_ptr<Appender>> appender(const std::string& table, const std::string& schema = "");

	// Stops the statement running on this connection; safe from another thread.
	void interrupt();
	// What the last statement that failed on this connection failed of;
	// None before any failure.
	FailureKind last_failure() const;
	// The table the last failure named when it was MissingTable, as the
	// statement wrote it; empty otherwise.
	const std::string& missing_table() const;
	// Percentage done of the running statement, or -1 when unknown (needs
	// enable_progress_bar).
	double query_progress();

	// Rewrites the text of every database error this connection returns from
	// now on (streamed rows included), e.g. to name a file the way its user
	// knows it.
	using MessageFilter = std::function<std::string(std::string_view)>;
	void set_message_filter(MessageFilter filter);

private:
	Connection() = default;
	template <class R>
	R filtered(R result) const;
	struct Impl;
	std::unique_ptr<Impl> impl_;
	std::shared_ptr<Database> db_;
	friend class Database;
	friend class Appender;
};

// Rolls back on scope exit unless committed.
class Transaction {
public:
	static Result<Transaction> begin(Connection& conn);
	Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
	Transaction(const Transaction&) = delete;
	Transaction& operator=(const Transaction&) = delete;
	~Transaction();
	Status commit();

private:
	explicit Transaction(Connection& conn) : conn_(&conn) {}
	Connection* conn_;
};

// Bulk insert into an existing table, row by row.
class Appender {
public:
	~Appender();
	Status append_row(const Row& row);
	Status flush();
	Status close();

private:
	Appender() = default;
	struct Impl;
	std::unique_ptr<Impl> impl_;
	friend class Connection;
};

// A column type text parsed the way a column definition reads it, written
// back in DuckDB's own spelling; text that is not exactly one type (a second
// column, a constraint, a statement) fails.
Result<std::string> canonical_type(std::string_view text);

// The source id the headers were compiled with, and the one of the library
// that was loaded; they must agree or the C++ API misbehaves.
std::string header_source_id();
std::string library_source_id();
std::string library_version();
// Fails with a sentence naming both ids when they differ.
Status check_library_matches_headers();

} // namespace murvanto::data::db
