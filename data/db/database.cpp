// DuckDB adapter: the only translation unit family that includes duckdb.hpp.
#include "data/db/database.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "duckdb.hpp"
#include "duckdb/common/error_data.hpp"
#include "duckdb/main/appender.hpp"
#include "duckdb/parser/parser.hpp"

#include "common/json/text.hpp"

namespace murvanto::data::db {
namespace {

Error database_error(const std::exception& e) { return Error::database(duckdb::ErrorData(e).RawMessage()); }
Error database_error(const duckdb::ErrorData& e) { return Error::database(e.RawMessage()); }

// Runs `body`, turning any DuckDB exception into a Database error.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
	try {
		return body();
	} catch (const std::exception& e) {
		return std::unexpected(database_error(e));
	} catch (...) {
		return std::unexpected(Error::database("unknown database failure"));
	}
}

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

Status append_chunk_rows(duckdb::DataChunk& chunk, std::vector<Row>& rows) {
	const auto count = chunk.size();
	const auto width = chunk.ColumnCount();
	for (duckdb::idx_t row_idx = 0; row_idx < count; ++row_idx) {
		Row row;
		row.reserve(width);
		for (duckdb::idx_t col_idx = 0; col_idx < width; ++col_idx) {
			row.push_back(from_duckdb(chunk.GetValue(col_idx, row_idx)));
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
		if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
		return std::nullopt;
	}
	if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
	if (auto* d = std::get_if<double>(&v)) {
		if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
		return std::nullopt;
	}
	if (auto* s = std::get_if<std::string>(&v)) {
		std::int64_t out = 0;
		auto res = std::from_chars(s->data(), s->data() + s->size(), out);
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
		if (*s == "true") return true;
		if (*s == "false") return false;
		return std::nullopt;
	}
	if (auto i = as_int64()) return *i != 0;
	return std::nullopt;
}

std::optional<std::string> Value::as_text() const {
	return std::visit(
	    [](const auto& x) -> std::optional<std::string> {
		    using T = std::decay_t<decltype(x)>;
		    if constexpr (std::is_same_v<T, std::monostate>) {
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
};

Result<std::shared_ptr<Database>> Database::open(const std::string& path, const Config& config) {
	return guarded([&]() -> Result<std::shared_ptr<Database>> {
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
		for (const auto& [name, value] : config.options) set(name, duckdb::Value(value));

		std::shared_ptr<Database> database(new Database());
		database->impl_ = std::make_unique<Impl>();
		database->path_ = path;
		const bool memory = path.empty() || path == ":memory:";
		database->impl_->db = std::make_unique<duckdb::DuckDB>(memory ? nullptr : path.c_str(), &db_config);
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
		conn->db_ = shared_from_this();
		return conn;
	});
}

// ---- Connection --------------------------------------------------------------

Connection::~Connection() {
	// The DuckDB connection must go before the database that owns it.
	impl_.reset();
}

template <class R>
R Connection::filtered(R result) const {
	if (!result && impl_->filter) result.error().message = impl_->filter(result.error().message);
	return result;
}

void Connection::set_message_filter(MessageFilter filter) { impl_->filter = std::move(filter); }

Status Connection::execute(std::string_view sql) {
	return filtered(guarded([&]() -> Status {
		auto result = impl_->con->Query(std::string(sql));
		if (result->HasError()) return std::unexpected(database_error(result->GetErrorObject()));
		return {};
	}));
}

Status Connection::prepare(std::string_view sql) {
	return filtered(guarded([&]() -> Status {
		auto prepared = impl_->con->Prepare(std::string(sql));
		if (prepared->HasError()) return std::unexpected(database_error(prepared->error));
		return {};
	}));
}

namespace {

Result<std::unique_ptr<duckdb::QueryResult>> run(duckdb::Connection& con, std::string_view sql,
                                                 const std::vector<Value>& params, bool stream) {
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
		if (!row && filter_) row.error().message = filter_(row.error().message);
		return row;
	}

private:
	Result<std::optional<Row>> read_next() {
		return guarded([&]() -> Result<std::optional<Row>> {
			while (!chunk_ || position_ >= chunk_->size()) {
				if (done_) return std::optional<Row>();
				chunk_ = result_->Fetch();
				position_ = 0;
				if (result_->HasError()) return std::unexpected(database_error(result_->GetErrorObject()));
				if (!chunk_ || chunk_->size() == 0) {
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

	std::unique_ptr<duckdb::QueryResult> result_;
	std::vector<ColumnInfo> columns_;
	Connection::MessageFilter filter_;
	std::unique_ptr<duckdb::DataChunk> chunk_;
	duckdb::idx_t position_ = 0;
	bool done_ = false;
};

} // namespace

Result<QueryResult> Connection::query(std::string_view sql, const std::vector<Value>& params) {
	return filtered(guarded([&]() -> Result<QueryResult> {
		MV_ASSIGN_OR_RETURN(auto result, run(*impl_->con, sql, params, false));
		QueryResult out;
		out.columns = columns_of(*result);
		while (true) {
			auto chunk = result->Fetch();
			if (result->HasError()) return std::unexpected(database_error(result->GetErrorObject()));
			if (!chunk || chunk->size() == 0) break;
			MV_RETURN_IF_ERROR(append_chunk_rows(*chunk, out.rows));
		}
		return out;
	}));
}

Result<std::unique_ptr<RowStream>> Connection::stream(std::string_view sql, const std::vector<Value>& params) {
	return filtered(guarded([&]() -> Result<std::unique_ptr<RowStream>> {
		MV_ASSIGN_OR_RETURN(auto result, run(*impl_->con, sql, params, true));
		return std::unique_ptr<RowStream>(std::make_unique<DuckRowStream>(std::move(result), impl_->filter));
	}));
}

Result<std::unique_ptr<Connection>> Connection::sibling() {
	MV_ASSIGN_OR_RETURN(auto other, db_->connect());
	other->impl_->filter = impl_->filter;
	return other;
}

Status Connection::begin() { return execute("BEGIN TRANSACTION"); }
Status Connection::commit() { return execute("COMMIT"); }
Status Connection::rollback() { return execute("ROLLBACK"); }

void Connection::interrupt() { impl_->con->Interrupt(); }

double Connection::query_progress() {
	try {
		return impl_->con->GetQueryProgress();
	} catch (...) {
		return -1;
	}
}

// ---- Transaction -------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn) {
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
	conn_ = nullptr;
	return conn->commit();
}

// ---- Appender ----------------------------------------------------------------

struct Appender::Impl {
	std::unique_ptr<duckdb::Appender> appender;
};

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
		appender.BeginRow();
		for (const auto& value : row) {
			std::visit(
			    [&appender](const auto& x) {
				    using T = std::decay_t<decltype(x)>;
				    if constexpr (std::is_same_v<T, std::monostate>) {
					    appender.Append(nullptr);
				    } else if constexpr (std::is_same_v<T, std::string>) {
					    appender.Append(duckdb::string_t(x.data(), static_cast<uint32_t>(x.size())));
				    } else {
					    appender.Append<T>(x);
				    }
			    },
			    value.v);
		}
		appender.EndRow();
		return {};
	});
}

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
std::string library_source_id() { return duckdb::DuckDB::SourceID(); }
std::string library_version() { return duckdb::DuckDB::LibraryVersion(); }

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
		auto list = duckdb::Parser::ParseColumnList("mv_column " + std::string(text));
		if (list.LogicalColumnCount() != 1 || list.PhysicalColumnCount() != 1) {
			return std::unexpected(Error::database("not a single column type: " + std::string(text)));
		}
		const auto& column = list.GetColumn(duckdb::LogicalIndex(0));
		if (column.HasDefaultValue() || column.Generated() || column.Name() != "mv_column") {
			return std::unexpected(Error::database("not a single column type: " + std::string(text)));
		}
		return column.Type().ToString();
	});
}

} // namespace murvanto::data::db
