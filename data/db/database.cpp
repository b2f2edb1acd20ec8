// DuckDB adapter: the only translation unit family that includes duckdb.hpp.
#include "data/db/database.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "duckdb.hpp"
#include "duckdb/common/error_data.hpp"
#include "duckdb/function/scalar_function.hpp"
#include "duckdb/main/appender.hpp"
#include "duckdb/parser/parsed_data/create_scalar_function_info.hpp"
#include "duckdb/parser/parsed_data/create_table_info.hpp"
#include "duckdb/parser/parser.hpp"
#include "duckdb/planner/expression_binder.hpp"
#include "duckdb/transaction/meta_transaction.hpp"

#include "common/json/text.hpp"
#include "data/db/statement_reads.hpp"

namespace murvanto::data::db {
namespace {

// The refusal of mv_value_cap travels inside the engine's error behind this
// prefix, so that it comes out as the caller's own sentence.
constexpr std::string_view kValueCapMarker = "\x1fmv_value_cap:";

// What the failure being turned into an Error was, read by the connection
// call that produced it (on the same thread).
thread_local FailureKind tl_failure = FailureKind::None;
// Set only together with the MissingTable kind and not cleared for other kinds, so it may hold the
// name from an earlier failure. filtered reads it only when the kind is MissingTable.
thread_local std::string tl_missing_table;

// Fallback for database_error when the error's type is not OUT_OF_MEMORY but its text still tells
// of a refused allocation. The match is case-sensitive and looks anywhere in the message, so an
// engine that rewords these texts would have such failures classed as Other.
bool mentions_memory(std::string_view text) {
	return text.find("failed to pin block") != std::string_view::npos ||
	       text.find("failed to allocate") != std::string_view::npos ||
	       text.find("could not allocate") != std::string_view::npos ||
	       text.find("Out of Memory") != std::string_view::npos ||
	       // An allocation the system refused, wherever the engine reports
	       // it (a commit that grows a block says "Failed to commit: ...").
	       text.find("(bad allocation)") != std::string_view::npos ||
	       text.find("std::bad_alloc") != std::string_view::npos;
}

// Turns an engine error into the program's own and, as a side effect, leaves its kind in
// tl_failure for filtered to pick up on the same thread. The tests run from most to least
// specific: the cap marker, an interrupt, a missing table, memory, then Other.
Error database_error(const duckdb::ErrorData& e) {
	const std::string& raw = e.RawMessage();
	// Must come first: the marker is cut off here, and what follows it becomes a plain message
	// instead of a Database error. Tested later, the text would reach the caller with its control
	// character and prefix.
	if (std::string_view(raw).starts_with(kValueCapMarker)) {
		tl_failure = FailureKind::Other;
		return Error::msg(raw.substr(kValueCapMarker.size()));
	}
	const auto& extra = e.ExtraInfo();
	// Looks up one entry of the engine's extra details and gives an empty view when the key is
	// absent, so the comparisons below simply fail. The view points into the error's own map and
	// must not outlive it.
	const auto detail = [&](const char* key) -> std::string_view {
		const auto found = extra.find(key);
		return found == extra.end() ? std::string_view() : std::string_view(found->second);
	};
	if (e.Type() == duckdb::ExceptionType::INTERRUPT) {
		tl_failure = FailureKind::Interrupted;
	} else if (e.Type() == duckdb::ExceptionType::CATALOG && detail("error_subtype") == "MISSING_ENTRY" &&
	           detail("type") == "Table" && !detail("name").empty()) {
		tl_failure = FailureKind::MissingTable;
		tl_missing_table = std::string(detail("name"));
	} else if (e.Type() == duckdb::ExceptionType::OUT_OF_MEMORY || mentions_memory(raw)) {
		tl_failure = FailureKind::OutOfMemory;
	} else {
		tl_failure = FailureKind::Other;
	}
	return Error::database(raw);
}
Error database_error(const std::exception& e) { return database_error(duckdb::ErrorData(e)); }

// ---- stopping every statement -------------------------------------------------

std::atomic<bool> g_stopped{false};
// Guards g_live. Where both locks are needed, g_repeat_mutex is taken first and this one second,
// through interrupt_live; taking them the other way round could deadlock.
std::mutex g_live_mutex;
// Borrowed pointers to the open connections. Each must be taken out through delist before its
// connection is destroyed, since interrupt_live calls through every pointer in the set.
std::unordered_set<duckdb::Connection*> g_live;

// Inserting before reading g_stopped closes the gap with stop_statements, which sets the flag
// first and walks the set afterwards. Either that walk finds this connection, or the check below
// sees the flag.
void enlist(duckdb::Connection* con) {
	std::lock_guard<std::mutex> lock(g_live_mutex);
	g_live.insert(con);
	// A connection made while stopping must not start a statement either;
	// the flag is read at each statement, this covers one already queued.
	if (g_stopped) con->Interrupt();
}

void delist(duckdb::Connection* con) {
	std::lock_guard<std::mutex> lock(g_live_mutex);
	g_live.erase(con);
}

// The check made before a statement starts. It records Interrupted, so a caller of last_failure
// sees the same kind whether the statement was refused here or cut off by the engine while
// running.
Status refuse_when_stopped() {
	if (!g_stopped) return {};
	tl_failure = FailureKind::Interrupted;
	return fail(std::string(kStatementsStopped));
}

// ---- the value cap ------------------------------------------------------------

void value_cap(duckdb::DataChunk& args, duckdb::ExpressionState&, duckdb::Vector& result) {
	// Passes the first argument through unchanged, row by row, unless one of its texts is over
	// kMaxFormulaTextBytes; the second argument is the sentence to fail with. Values not stored as
	// strings skip the scan altogether.
	auto& input = args.data[0];
	if (input.GetType().InternalType() == duckdb::PhysicalType::VARCHAR) {
		const auto count = args.size();
		duckdb::UnifiedVectorFormat format;
		input.ToUnifiedFormat(count, format);
		const auto* texts = duckdb::UnifiedVectorFormat::GetData<duckdb::string_t>(format);
		for (duckdb::idx_t i = 0; i < count; ++i) {
			// The vector may be constant or dictionary encoded, so row i is not always slot i.
			// Validity and text are both read at the mapped slot, while GetValue(i) on the message
			// takes the plain row number.
			const auto at = format.sel->get_index(i);
			if (!format.validity.RowIsValid(at) || texts[at].GetSize() <= kMaxFormulaTextBytes) continue;
			// EXECUTOR is not one of the kinds TRY turns into NULL.
			throw duckdb::Exception(duckdb::ExceptionType::EXECUTOR,
			                        std::string(kValueCapMarker) + args.data[1].GetValue(i).ToString());
		}
	}
	// Shares the input's data instead of copying it. This needs the result to have the input's
	// type, which bind_value_cap arranges.
	result.Reference(input);
}

// Whether a pattern of `format` asks only for widths and precisions written
// in it and within the bound: "{:>{}}" takes one from an argument.
bool modest_format_pattern(std::string_view pattern) {
	// Walks the replacement fields one at a time. In "{:>10.3f}" the field is ":>10.3f", and the
	// digits after the colon are read as two numbers, 10 and 3, each held to the bound. An
	// argument index before the colon, as in "{3:5}", is not checked.
	for (std::size_t i = 0; i < pattern.size(); ++i) {
		if (pattern[i] != '{') continue;
		if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
			++i; // an escaped brace
			continue;
		}
		const std::size_t end = pattern.find('}', i + 1);
		if (end == std::string_view::npos) return true; // format refuses it itself
		const std::string_view field = pattern.substr(i + 1, end - i - 1);
		// The field ends at the first '}', so for "{:>{}}" it is ":>{". The brace left inside
		// shows that the width comes from an argument, whose size cannot be judged from the
		// pattern.
		if (field.find('{') != std::string_view::npos) return false;
		const std::size_t colon = field.find(':');
		if (colon != std::string_view::npos) {
			std::uint64_t number = 0;
			for (char c : field.substr(colon + 1)) {
				if (c >= '0' && c <= '9') {
					// Clamping keeps a long run of digits from wrapping round to a small number.
					// The bound is tested after every digit, so the scan stops at the first one
					// that goes over.
					number = std::min<std::uint64_t>(number * 10 + static_cast<std::uint64_t>(c - '0'), UINT32_MAX);
					if (number > kMaxFormulaTextBytes) return false;
				} else {
					// Anything but a digit ends the current number, so a width and a precision are
					// not read as one: "10.3" gives 10 and then 3, not 103.
					number = 0;
				}
			}
		}
		i = end;
	}
	return true;
}

// Checks patterns with modest_format_pattern and hands them on untouched. NULL patterns are
// skipped, and the first refused row throws with the message from the second argument, carried by
// the same marker as in value_cap.
void format_pattern(duckdb::DataChunk& args, duckdb::ExpressionState&, duckdb::Vector& result) {
	auto& input = args.data[0];
	const auto count = args.size();
	duckdb::UnifiedVectorFormat format;
	input.ToUnifiedFormat(count, format);
	const auto* texts = duckdb::UnifiedVectorFormat::GetData<duckdb::string_t>(format);
	for (duckdb::idx_t i = 0; i < count; ++i) {
		const auto at = format.sel->get_index(i);
		if (!format.validity.RowIsValid(at)) continue;
		if (modest_format_pattern(std::string_view(texts[at].GetData(), texts[at].GetSize()))) continue;
		throw duckdb::Exception(duckdb::ExceptionType::EXECUTOR,
		                        std::string(kValueCapMarker) + args.data[1].GetValue(i).ToString());
	}
	result.Reference(input);
}

// The function is registered with ANY for its input and result, and this settles both at bind time
// to the type of the actual first argument. A DATE given to it therefore comes out as a DATE, with
// no cast through text.
duckdb::unique_ptr<duckdb::FunctionData> bind_value_cap(duckdb::ClientContext&, duckdb::ScalarFunction& function,
                                                        duckdb::vector<duckdb::unique_ptr<duckdb::Expression>>& args) {
	function.arguments[0] = args[0]->return_type;
	function.return_type = args[0]->return_type;
	return nullptr;
}

// Puts both functions in the database's catalog, where every connection to it finds them; the
// connection used here is only needed for the registration. An entry that already exists under the
// same name is kept rather than raising an error.
void register_value_cap(duckdb::DuckDB& db) {
	duckdb::Connection con(db);
	duckdb::ScalarFunction function(std::string(kValueCapFunction),
	                                {duckdb::LogicalType::ANY, duckdb::LogicalType::VARCHAR},
	                                duckdb::LogicalType::ANY, value_cap, bind_value_cap);
	duckdb::CreateScalarFunctionInfo info(std::move(function));
	info.on_conflict = duckdb::OnCreateConflict::IGNORE_ON_CONFLICT;
	con.context->RegisterFunction(info);
	duckdb::ScalarFunction pattern(std::string(kFormatPatternFunction),
	                               {duckdb::LogicalType::VARCHAR, duckdb::LogicalType::VARCHAR},
	                               duckdb::LogicalType::VARCHAR, format_pattern);
	duckdb::CreateScalarFunctionInfo pattern_info(std::move(pattern));
	pattern_info.on_conflict = duckdb::OnCreateConflict::IGNORE_ON_CONFLICT;
	con.context->RegisterFunction(pattern_info);
}

// Runs `body`, turning any DuckDB exception into a Database error.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
	// DuckDB reports many failures by throwing, while callers here expect a Result or Status.
	// Errors the body returns itself pass through unchanged; only exceptions are converted, and
	// those derived from std::exception also get their failure kind set by database_error.
	try {
		return body();
	} catch (const std::exception& e) {
		return std::unexpected(database_error(e));
	} catch (...) {
		return std::unexpected(Error::database("unknown database failure"));
	}
}

// Maps each alternative of Value to the engine type of the same width and sign. The empty
// alternative becomes a NULL, and the last branch takes the text.
duckdb::Value to_duckdb(const Value& value) {
	return std::visit(
	    [](const auto& x) -> duckdb::Value {
		    using T = std::decay_t<decltype(x)>;
		    if constexpr (std::is_same_v<T, std::monostate>) {
			    return duckdb::Value();
		    } else if constexpr (std::is_same_v<T, bool>) {
			    return duckdb::Value::BOOLEAN(x);
		    } else if constexpr (std::is_same_v<T, std::int64_t>) {
			    return duckdb::Value::BIGINT(x);
		    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
			    return duckdb::Value::UBIGINT(x);
		    } else if constexpr (std::is_same_v<T, double>) {
			    return duckdb::Value::DOUBLE(x);
		    } else {
			    return duckdb::Value(x);
		    }
	    },
	    value.v);
}

// Narrows the engine's types to the few that Value holds: signed integers widen to 64 bits,
// unsigned ones likewise, and FLOAT becomes double. The rest arrive as text, so a DECIMAL 1.50 is
// the string "1.50" and keeps its exact digits.
Value from_duckdb(const duckdb::Value& value) {
	if (value.IsNull()) return Value();
	using duckdb::LogicalTypeId;
	switch (value.type().id()) {
	case LogicalTypeId::BOOLEAN: return Value(value.GetValue<bool>());
	case LogicalTypeId::TINYINT:
	case LogicalTypeId::SMALLINT:
	case LogicalTypeId::INTEGER:
	case LogicalTypeId::BIGINT: return Value(value.GetValue<int64_t>());
	case LogicalTypeId::UTINYINT:
	case LogicalTypeId::USMALLINT:
	case LogicalTypeId::UINTEGER:
	case LogicalTypeId::UBIGINT: return Value(value.GetValue<uint64_t>());
	case LogicalTypeId::FLOAT:
	case LogicalTypeId::DOUBLE: return Value(value.GetValue<double>());
	default: return Value(value.ToString());
	}
}

std::vector<ColumnInfo> columns_of(const duckdb::QueryResult& result) {
	std::vector<ColumnInfo> out;
	out.reserve(result.names.size());
	for (size_t i = 0; i < result.names.size(); ++i) out.push_back({result.names[i], result.types[i].ToString()});
	return out;
}

// Prefers the caller's own wording, given the zero-based column index, and otherwise builds a
// general sentence that names the limit.
Error oversized_error(const ReadLimits& limits, std::size_t column) {
	if (limits.oversized) return limits.oversized(column);
	return Error::msg("A value is longer than " + std::to_string(limits.max_value_bytes) +
	                  " bytes, the most one value may hold when it is read");
}

// Refuses the chunk when one of its texts is longer than the limit, before
// any of them is copied.
Status check_value_sizes(duckdb::DataChunk& chunk, const ReadLimits& limits) {
	// Zero means no limit, which is what the query overload without limits relies on when it
	// passes a default ReadLimits.
	if (limits.max_value_bytes == 0) return {};
	const auto count = chunk.size();
	for (duckdb::idx_t col_idx = 0; col_idx < chunk.ColumnCount(); ++col_idx) {
		auto& vector = chunk.data[col_idx];
		// Only values stored as strings have a length to read here. A list of texts, for example,
		// is skipped and measured later by check_text_size, once it has been turned into text.
		if (vector.GetType().InternalType() != duckdb::PhysicalType::VARCHAR) continue;
		duckdb::UnifiedVectorFormat format;
		vector.ToUnifiedFormat(count, format);
		const auto* texts = duckdb::UnifiedVectorFormat::GetData<duckdb::string_t>(format);
		for (duckdb::idx_t i = 0; i < count; ++i) {
			const auto at = format.sel->get_index(i);
			if (format.validity.RowIsValid(at) && texts[at].GetSize() > limits.max_value_bytes) {
				return fail(oversized_error(limits, col_idx));
			}
		}
	}
	return {};
}

// Other types reach us as their text form, made while copying; that text is
// held to the same bound.
Status check_text_size(const Value& value, std::size_t column, const ReadLimits& limits) {
	if (limits.max_value_bytes == 0) return {};
	auto* text = std::get_if<std::string>(&value.v);
	if (text && text->size() > limits.max_value_bytes) return fail(oversized_error(limits, column));
	return {};
}

// Adds the chunk's rows to `rows`. On failure, rows copied before the bad value stay in the
// vector, so the caller must drop the whole result, as query does by returning the error.
Status append_chunk_rows(duckdb::DataChunk& chunk, std::vector<Row>& rows, const ReadLimits& limits) {
	MV_RETURN_IF_ERROR(check_value_sizes(chunk, limits));
	const auto count = chunk.size();
	const auto width = chunk.ColumnCount();
	for (duckdb::idx_t row_idx = 0; row_idx < count; ++row_idx) {
		Row row;
		row.reserve(width);
		for (duckdb::idx_t col_idx = 0; col_idx < width; ++col_idx) {
			row.push_back(from_duckdb(chunk.GetValue(col_idx, row_idx)));
			// Still needed after the check above, which sees only string columns: this one catches
			// a list or struct whose text form turns out longer than the limit.
			MV_RETURN_IF_ERROR(check_text_size(row.back(), col_idx, limits));
		}
		rows.push_back(std::move(row));
	}
	return {};
}

} // namespace

// ---- Value -------------------------------------------------------------------

std::optional<std::int64_t> Value::as_int64() const {
	if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
	if (auto* u = std::get_if<std::uint64_t>(&v)) {
		// A value of 9223372036854775807 still fits; one more would turn negative in the cast, so
		// it gives no result instead.
		if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
		return std::nullopt;
	}
	if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
	if (auto* d = std::get_if<double>(&v)) {
		// Only whole numbers convert: 3.0 gives 3, while 3.5, NaN and infinities give nothing. The
		// bound 9.2e18 lies a little under 2^63, about 9.223e18, and keeps the cast within range,
		// since casting a double outside it is undefined.
		if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
		return std::nullopt;
	}
	if (auto* s = std::get_if<std::string>(&v)) {
		std::int64_t out = 0;
		auto res = std::from_chars(s->data(), s->data() + s->size(), out);
		// The whole text must be the number. "12" is accepted; "12a", " 12", "+12" and the empty
		// text are not, and neither is a number too large for the type.
		if (res.ec == std::errc() && res.ptr == s->data() + s->size()) return out;
	}
	return std::nullopt;
}

std::optional<std::uint64_t> Value::as_uint64() const {
	if (auto* u = std::get_if<std::uint64_t>(&v)) return *u;
	if (auto* i = std::get_if<std::int64_t>(&v)) {
		if (*i >= 0) return static_cast<std::uint64_t>(*i);
		return std::nullopt;
	}
	// Text is parsed here directly instead of through as_int64, so numbers above INT64_MAX are
	// still read. Booleans and doubles do go through as_int64 below and share its upper limit.
	if (auto* s = std::get_if<std::string>(&v)) {
		std::uint64_t out = 0;
		auto res = std::from_chars(s->data(), s->data() + s->size(), out);
		if (res.ec == std::errc() && res.ptr == s->data() + s->size()) return out;
		return std::nullopt;
	}
	auto i = as_int64();
	if (i && *i >= 0) return static_cast<std::uint64_t>(*i);
	return std::nullopt;
}

std::optional<double> Value::as_double() const {
	if (auto* d = std::get_if<double>(&v)) return *d;
	// A double holds whole numbers exactly only up to 2^53, so larger integers may come back
	// rounded to a neighbour.
	if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
	if (auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*u);
	if (auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
	if (auto* s = std::get_if<std::string>(&v)) {
		double out = 0;
		auto res = std::from_chars(s->data(), s->data() + s->size(), out);
		if (res.ec == std::errc() && res.ptr == s->data() + s->size()) return out;
	}
	return std::nullopt;
}

std::optional<bool> Value::as_bool() const {
	if (auto* b = std::get_if<bool>(&v)) return *b;
	if (auto* s = std::get_if<std::string>(&v)) {
		// Only these two spellings count, in lower case. The text "1" gives no result, although
		// the integer 1 is true.
		if (*s == "true") return true;
		if (*s == "false") return false;
		return std::nullopt;
	}
	// Numbers go through as_int64, so 2.0 is true and 0.0 is false, while 0.5 has no integer form
	// and gives no result. NULL ends in the same way.
	if (auto i = as_int64()) return *i != 0;
	return std::nullopt;
}

std::optional<std::string> Value::as_text() const {
	return std::visit(
	    [](const auto& x) -> std::optional<std::string> {
		    using T = std::decay_t<decltype(x)>;
		    if constexpr (std::is_same_v<T, std::monostate>) {
			    // NULL has no text, which keeps it distinct from an empty string.
			    return std::nullopt;
		    } else if constexpr (std::is_same_v<T, bool>) {
			    return x ? "true" : "false";
		    } else if constexpr (std::is_same_v<T, double>) {
			    return format_plain_double(x);
		    } else if constexpr (std::is_same_v<T, std::string>) {
			    return x;
		    } else {
			    return std::to_string(x);
		    }
	    },
	    v);
}

Value QueryResult::scalar() const {
	// A statement that returned no rows reads as NULL, so a caller cannot tell that apart from a
	// NULL in the first cell without looking at `rows`.
	if (rows.empty() || rows.front().empty()) return Value();
	return rows.front().front();
}

// ---- Database ----------------------------------------------------------------

struct Database::Impl {
	std::unique_ptr<duckdb::DuckDB> db;
};

struct Connection::Impl {
	std::unique_ptr<duckdb::Connection> con;
	Connection::MessageFilter filter;
	FailureKind last_failure = FailureKind::None;
	std::string missing_table;

	// The body of a destructor runs before the members are destroyed, so the connection leaves
	// g_live while it is still alive. Because delist takes the lock, an interrupt_live in progress
	// finishes first.
	~Impl() {
		if (con) delist(con.get());
	}
};

namespace {

// Holding the lock for the whole walk keeps each connection from being destroyed between finding
// its pointer and calling it.
void interrupt_live() {
	std::lock_guard<std::mutex> lock(g_live_mutex);
	for (auto* con : g_live) con->Interrupt();
}

// A statement that passed its check just before the stop clears the
// engine's interrupt flag when it starts: the interrupt is repeated until
// statements are allowed again.
std::mutex g_repeat_mutex;
std::condition_variable g_repeat_wake;
// Joinable only between a stop and the matching allow_statements, which takes the thread out.
// Guarded by g_repeat_mutex.
std::thread g_repeater;

} // namespace

void stop_statements() {
	std::lock_guard<std::mutex> lock(g_repeat_mutex);
	// A second stop changes nothing. Going on would assign a new thread over one still running,
	// which ends the program.
	if (g_stopped) return;
	// Set before the interrupts are sent: a statement that starts afterwards is refused by its own
	// check, and one already running is reached by interrupt_live.
	g_stopped = true;
	interrupt_live();
	try {
		g_repeater = std::thread([] {
			std::unique_lock<std::mutex> wait(g_repeat_mutex);
			while (g_stopped) {
				// Waiting releases g_repeat_mutex, which lets allow_statements in to clear the
				// flag. The flag is read again after waking, so no interrupt is sent once
				// statements are allowed.
				g_repeat_wake.wait_for(wait, std::chrono::milliseconds(20));
				if (g_stopped) interrupt_live();
			}
		});
	} catch (const std::system_error&) {
		// The one interrupt above stays; statements started later still fail.
	}
}

bool statements_stopped() { return g_stopped.load(); }

void allow_statements() {
	std::thread repeater;
	{
		std::lock_guard<std::mutex> lock(g_repeat_mutex);
		g_stopped = false;
		// Takes the thread out under the lock but joins it only after the lock is released. The
		// repeater must get the mutex back to leave its wait, so joining while holding it would
		// never end.
		repeater.swap(g_repeater);
	}
	g_repeat_wake.notify_all();
	if (repeater.joinable()) repeater.join();
}

Result<std::shared_ptr<Database>> Database::open(const std::string& path, const Config& config) {
	return guarded([&]() -> Result<std::shared_ptr<Database>> {
		// Everything is collected in the configuration before the database is opened, because the
		// engine takes it at construction. An unknown option name or an invalid value throws and
		// comes back as an Error through guarded.
		duckdb::DBConfig db_config;
		db_config.options.autoinstall_known_extensions = config.autoload_extensions;
		db_config.options.autoload_known_extensions = config.autoload_extensions;
		auto set = [&](const std::string& name, const duckdb::Value& value) { db_config.SetOptionByName(name, value); };
		if (config.memory_limit) set("memory_limit", duckdb::Value(*config.memory_limit));
		if (config.threads) set("threads", duckdb::Value::BIGINT(*config.threads));
		if (config.preserve_insertion_order) set("preserve_insertion_order", duckdb::Value::BOOLEAN(*config.preserve_insertion_order));
		if (config.temp_directory) set("temp_directory", duckdb::Value(*config.temp_directory));
		if (config.enable_external_access) set("enable_external_access", duckdb::Value::BOOLEAN(*config.enable_external_access));
		if (config.enable_progress_bar) set("enable_progress_bar", duckdb::Value::BOOLEAN(*config.enable_progress_bar));
		// Applied last, so an entry here replaces a setting of the same name made above.
		for (const auto& [name, value] : config.options) set(name, duckdb::Value(value));

		std::shared_ptr<Database> database(new Database());
		database->impl_ = std::make_unique<Impl>();
		database->path_ = path;
		// An empty path and ":memory:" both mean a database without a file, asked for by passing a
		// null path.
		const bool memory = path.empty() || path == ":memory:";
		database->impl_->db = std::make_unique<duckdb::DuckDB>(memory ? nullptr : path.c_str(), &db_config);
		// Done before the handle is given out, so no caller can get a connection on which the two
		// functions are missing.
		register_value_cap(*database->impl_->db);
		return database;
	});
}

Database::~Database() = default;

void* Database::native() { return impl_->db.get(); }

Result<std::unique_ptr<Connection>> Database::connect() {
	return guarded([&]() -> Result<std::unique_ptr<Connection>> {
		std::unique_ptr<Connection> conn(new Connection());
		conn->impl_ = std::make_unique<Connection::Impl>();
		conn->impl_->con = std::make_unique<duckdb::Connection>(*impl_->db);
		enlist(conn->impl_->con.get());
		// Each connection shares ownership of its Database, so the database stays open until the
		// last connection is gone, even if the caller lets go of its own handle first.
		conn->db_ = shared_from_this();
		return conn;
	});
}

// ---- Connection --------------------------------------------------------------

Connection::~Connection() {
	// The DuckDB connection must go before the database that owns it.
	impl_.reset();
}

// The last step of the connection calls that run or check SQL: it moves the failure kind from the
// thread's variables into this connection and passes the message through the filter. A success
// leaves last_failure and missing_table as they were, so they are meaningful only right after a
// failed call.
template <class R>
R Connection::filtered(R result) const {
	if (!result) {
		// An error that did not pass through database_error has set no kind, for instance a value
		// over the read limit, and counts as Other.
		impl_->last_failure = tl_failure == FailureKind::None ? FailureKind::Other : tl_failure;
		impl_->missing_table = impl_->last_failure == FailureKind::MissingTable ? tl_missing_table : std::string();
		if (impl_->filter) result.error().message = impl_->filter(result.error().message);
	}
	// Cleared on success too, so that a kind left on this thread is not blamed on the next call,
	// which may belong to another connection.
	tl_failure = FailureKind::None;
	return result;
}

FailureKind Connection::last_failure() const { return impl_->last_failure; }

const std::string& Connection::missing_table() const { return impl_->missing_table; }

void Connection::set_message_filter(MessageFilter filter) { impl_->filter = std::move(filter); }

Status Connection::execute(std::string_view sql) {
	return filtered(guarded([&]() -> Status {
		MV_RETURN_IF_ERROR(refuse_when_stopped());
		// Query accepts several statements in one text, unlike the prepared path in run. Any rows
		// are dropped.
		auto result = impl_->con->Query(std::string(sql));
		if (result->HasError()) return std::unexpected(database_error(result->GetErrorObject()));
		return {};
	}));
}

// Checks that the engine can parse and bind the statement without running it. The prepared
// statement is discarded, so a later query prepares it again.
Status Connection::prepare(std::string_view sql) {
	return filtered(guarded([&]() -> Status {
		MV_RETURN_IF_ERROR(refuse_when_stopped());
		auto prepared = impl_->con->Prepare(std::string(sql));
		if (prepared->HasError()) return std::unexpected(database_error(prepared->error));
		return {};
	}));
}

Result<StatementReads> Connection::reads(std::string_view sql) {
	return filtered(guarded([&]() -> Result<StatementReads> {
		MV_RETURN_IF_ERROR(refuse_when_stopped());
		return statement_reads(*impl_->con->context, std::string(sql));
	}));
}

namespace {

// Shared by query and stream. With `stream` false the rows are fully computed by the time Execute
// returns; with true they are produced as they are fetched, so errors can still turn up in later
// Fetch calls. `params` are bound by position.
Result<std::unique_ptr<duckdb::QueryResult>> run(duckdb::Connection& con, std::string_view sql,
                                                 const std::vector<Value>& params, bool stream) {
	MV_RETURN_IF_ERROR(refuse_when_stopped());
	auto prepared = con.Prepare(std::string(sql));
	if (prepared->HasError()) return std::unexpected(database_error(prepared->error));
	duckdb::vector<duckdb::Value> values;
	values.reserve(params.size());
	for (const auto& p : params) values.push_back(to_duckdb(p));
	auto result = prepared->Execute(values, stream);
	if (result->HasError()) return std::unexpected(database_error(result->GetErrorObject()));
	return result;
}

class DuckRowStream final : public RowStream {
public:
	DuckRowStream(std::unique_ptr<duckdb::QueryResult> result, Connection::MessageFilter filter)
	    : result_(std::move(result)), columns_(columns_of(*result_)), filter_(std::move(filter)) {}

	const std::vector<ColumnInfo>& columns() const override { return columns_; }

	Result<std::optional<Row>> next() override {
		auto row = read_next();
		// Reads from a stream happen outside filtered, so the kind is cleared here and does not
		// leak into the next connection call. The connection's last_failure is not updated by a
		// failed read.
		tl_failure = FailureKind::None;
		if (!row && filter_) row.error().message = filter_(row.error().message);
		return row;
	}

private:
	Result<std::optional<Row>> read_next() {
		return guarded([&]() -> Result<std::optional<Row>> {
			MV_RETURN_IF_ERROR(refuse_when_stopped());
			// Fetches only when the current chunk is used up. With a chunk of three rows,
			// position_ goes 0, 1, 2, and the call that finds it at 3 asks for the next chunk. An
			// empty optional marks the end.
			while (!chunk_ || position_ >= chunk_->size()) {
				if (done_) return std::optional<Row>();
				chunk_ = result_->Fetch();
				position_ = 0;
				if (result_->HasError()) return std::unexpected(database_error(result_->GetErrorObject()));
				if (!chunk_ || chunk_->size() == 0) {
					// Remembered so that calls after the end return the same empty answer without
					// asking the finished result for more.
					done_ = true;
					chunk_.reset();
					return std::optional<Row>();
				}
			}
			Row row;
			row.reserve(chunk_->ColumnCount());
			for (duckdb::idx_t col_idx = 0; col_idx < chunk_->ColumnCount(); ++col_idx) {
				row.push_back(from_duckdb(chunk_->GetValue(col_idx, position_)));
			}
			++position_;
			return std::optional<Row>(std::move(row));
		});
	}

	// Must stay declared before columns_: members are initialised in this order, and columns_ is
	// read from *result_.
	std::unique_ptr<duckdb::QueryResult> result_;
	std::vector<ColumnInfo> columns_;
	Connection::MessageFilter filter_;
	std::unique_ptr<duckdb::DataChunk> chunk_;
	duckdb::idx_t position_ = 0;
	bool done_ = false;
};

} // namespace

Result<QueryResult> Connection::query(std::string_view sql, const std::vector<Value>& params) {
	return query(sql, params, ReadLimits{});
}

Result<QueryResult> Connection::query(std::string_view sql, const std::vector<Value>& params,
                                      const ReadLimits& limits) {
	return filtered(guarded([&]() -> Result<QueryResult> {
		MV_ASSIGN_OR_RETURN(auto result, run(*impl_->con, sql, params, false));
		QueryResult out;
		out.columns = columns_of(*result);
		while (true) {
			auto chunk = result->Fetch();
			// Checked before the end test, because a failed fetch may also come back without a
			// chunk and would otherwise pass for a complete result.
			if (result->HasError()) return std::unexpected(database_error(result->GetErrorObject()));
			if (!chunk || chunk->size() == 0) break;
			MV_RETURN_IF_ERROR(append_chunk_rows(*chunk, out.rows, limits));
		}
		return out;
	}));
}

Result<std::unique_ptr<RowStream>> Connection::stream(std::string_view sql, const std::vector<Value>& params) {
	return filtered(guarded([&]() -> Result<std::unique_ptr<RowStream>> {
		MV_ASSIGN_OR_RETURN(auto result, run(*impl_->con, sql, params, true));
		// The stream gets its own copy of the filter, so a later set_message_filter does not
		// change the messages of a stream already open.
		return std::unique_ptr<RowStream>(std::make_unique<DuckRowStream>(std::move(result), impl_->filter));
	}));
}

Status Connection::select_into_new_table(std::string_view select, const std::string& table) {
	return filtered(guarded([&]() -> Status {
		MV_RETURN_IF_ERROR(refuse_when_stopped());
		// The select stays open as a stream on this connection while the rows are written through
		// a second one. Starting another statement here would invalidate the stream. The writer
		// has its own transaction, so the new table is committed independently of any transaction
		// open on this connection.
		auto result = impl_->con->SendQuery(std::string(select));
		if (result->HasError()) return std::unexpected(database_error(result->GetErrorObject()));
		// Its transaction is rolled back with it when anything below fails.
		duckdb::Connection writer(*impl_->con->context->db);
		writer.BeginTransaction();
		auto info = duckdb::make_uniq<duckdb::CreateTableInfo>();
		// The table is created through the catalog rather than from SQL text, so its name and the
		// column names need no quoting. A table that already exists makes the call fail.
		info->schema = DEFAULT_SCHEMA;
		info->table = table;
		// As CREATE TABLE AS makes them: a column of NULLs is an INTEGER one.
		for (duckdb::idx_t i = 0; i < result->types.size(); ++i) {
			info->columns.AddColumn(
			    duckdb::ColumnDefinition(result->names[i], duckdb::ExpressionBinder::ExchangeNullType(result->types[i])));
		}
		writer.context->RunFunctionInTransaction([&] {
			auto& catalog = duckdb::Catalog::GetCatalog(*writer.context, INVALID_CATALOG);
			// As a CREATE statement's binding says before it writes.
			duckdb::MetaTransaction::Get(*writer.context).ModifyDatabase(catalog.GetAttached());
			catalog.CreateTable(*writer.context, std::move(info));
		});
		duckdb::Appender appender(writer, table);
		while (true) {
			// The writer is not in g_live, so a stop does not interrupt it; this check ends the
			// copying between two chunks.
			MV_RETURN_IF_ERROR(refuse_when_stopped());
			auto chunk = result->Fetch();
			if (result->HasError()) return std::unexpected(database_error(result->GetErrorObject()));
			if (!chunk || chunk->size() == 0) break;
			appender.AppendDataChunk(*chunk);
		}
		// Rows are still buffered in the appender until it is closed, so this must come before the
		// commit for them to belong to the same transaction.
		appender.Close();
		writer.Commit();
		return {};
	}));
}

// Opens another connection to the same database, with a transaction of its own. The filter is
// copied, so changing it on one leaves the other as it was.
Result<std::unique_ptr<Connection>> Connection::sibling() {
	MV_ASSIGN_OR_RETURN(auto other, db_->connect());
	other->impl_->filter = impl_->filter;
	return other;
}

Status Connection::begin() { return execute("BEGIN TRANSACTION"); }
Status Connection::commit() { return execute("COMMIT"); }
Status Connection::rollback() { return execute("ROLLBACK"); }

void Connection::interrupt() { impl_->con->Interrupt(); }

// May be called while a statement runs elsewhere, so a failure is not worth an Error: any
// exception reads as -1.
double Connection::query_progress() {
	try {
		return impl_->con->GetQueryProgress();
	} catch (...) {
		return -1;
	}
}

// ---- Transaction -------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn) {
	// When BEGIN fails no Transaction is made, so nothing tries to roll back a transaction that
	// was never opened.
	MV_RETURN_IF_ERROR(conn.begin());
	return Transaction(conn);
}

Transaction::~Transaction() {
	// A failed rollback leaves nothing more to do: the error that led here is
	// the one the caller reports.
	if (conn_) (void)conn_->rollback();
}

Status Transaction::commit() {
	Connection* conn = conn_;
	// Cleared before the commit, so the destructor sends no ROLLBACK afterwards, whether the
	// commit succeeds or fails. It also means commit may be called only once on an object.
	conn_ = nullptr;
	return conn->commit();
}

// ---- Appender ----------------------------------------------------------------

struct Appender::Impl {
	std::unique_ptr<duckdb::Appender> appender;
};

// Without a schema the engine resolves the table by its own search path. The appender works on
// this connection and therefore within its current transaction. Errors here keep the engine's
// wording, as they do not pass through filtered.
Result<std::unique_ptr<Appender>> Connection::appender(const std::string& table, const std::string& schema) {
	return guarded([&]() -> Result<std::unique_ptr<Appender>> {
		std::unique_ptr<Appender> out(new Appender());
		out->impl_ = std::make_unique<Appender::Impl>();
		out->impl_->appender = schema.empty() ? std::make_unique<duckdb::Appender>(*impl_->con, table)
		                                      : std::make_unique<duckdb::Appender>(*impl_->con, schema, table);
		return out;
	});
}

Appender::~Appender() {
	if (impl_ && impl_->appender) {
		try {
			impl_->appender->Close();
		} catch (...) {
			// Closing flushes; a failure here was already reported by flush().
		}
	}
}

Status Appender::append_row(const Row& row) {
	return guarded([&]() -> Status {
		// Typed appends skip building a duckdb::Value per cell; DuckDB casts
		// each one to its column's type as before.
		auto& appender = *impl_->appender;
		// BeginRow and EndRow enclose exactly one value for each column; a row of another width
		// makes the engine throw, which guarded returns as an error.
		appender.BeginRow();
		for (const auto& value : row) {
			std::visit(
			    [&appender](const auto& x) {
				    using T = std::decay_t<decltype(x)>;
				    if constexpr (std::is_same_v<T, std::monostate>) {
					    appender.Append(nullptr);
				    } else if constexpr (std::is_same_v<T, std::string>) {
					    // The string_t borrows the row's bytes for the length of the call, and the
					    // appender copies them into its own buffer. The row can be freed or reused
					    // once append_row returns.
					    appender.Append(duckdb::string_t(x.data(), static_cast<uint32_t>(x.size())));
				    } else {
					    // Naming T picks the append for exactly this type, be it bool, a 64-bit
					    // integer or double, with no implicit conversion on the way.
					    appender.Append<T>(x);
				    }
			    },
			    value.v);
		}
		appender.EndRow();
		return {};
	});
}

// Rows are buffered, so a broken constraint may show up only here and not in the append_row that
// caused it. Call this or close to learn of it, since the destructor swallows errors.
Status Appender::flush() {
	return guarded([&]() -> Status {
		impl_->appender->Flush();
		return {};
	});
}

Status Appender::close() {
	return guarded([&]() -> Status {
		impl_->appender->Close();
		return {};
	});
}

// ---- Version check -------------------------------------------------------------

std::string header_source_id() { return MURVANTO_DUCKDB_HEADER_SOURCE_ID; }
// Asked of the library loaded at run time, whereas header_source_id is fixed when this file is
// compiled. That difference is what makes comparing the two worthwhile.
std::string library_source_id() { return duckdb::DuckDB::SourceID(); }
std::string library_version() { return duckdb::DuckDB::LibraryVersion(); }

// The code uses DuckDB's C++ classes directly, and their layout can differ between builds. A
// library from another build could misread memory without any error, so the exact source ids are
// compared, not just the version.
Status check_library_matches_headers() {
	const std::string built = header_source_id();
	const std::string loaded = library_source_id();
	if (built == loaded) return {};
	return fail("The DuckDB library (" + library_version() + ", source id " + loaded +
	            ") is not the one Murvanto was built with (source id " + built +
	            "); reinstall Murvanto or run scripts/fetch-duckdb again");
}

Result<std::string> canonical_type(std::string_view text) {
	return guarded([&]() -> Result<std::string> {
		if (text.find('\0') != std::string_view::npos) return std::unexpected(Error::database("invalid type text"));
		// Lets the engine's own parser read the type by placing it after a made-up column name.
		// The type then comes back in the engine's spelling, so "int" gives "INTEGER"; a syntax
		// error throws and is returned through guarded.
		auto list = duckdb::Parser::ParseColumnList("mv_column " + std::string(text));
		// Text that goes on past the type can declare more columns: "INTEGER, b TEXT" parses as
		// two and is refused. A generated column counts as logical but not as physical, so
		// comparing both counts rules that out as well.
		if (list.LogicalColumnCount() != 1 || list.PhysicalColumnCount() != 1) {
			return std::unexpected(Error::database("not a single column type: " + std::string(text)));
		}
		const auto& column = list.GetColumn(duckdb::LogicalIndex(0));
		// One column may still carry more than a type: "INTEGER DEFAULT 5" parses as a single
		// column and is refused here for its default.
		if (column.HasDefaultValue() || column.Generated() || column.Name() != "mv_column") {
			return std::unexpected(Error::database("not a single column type: " + std::string(text)));
		}
		return column.Type().ToString();
	});
}

} // namespace murvanto::data::db
