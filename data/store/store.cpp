#include "data/store/store.hpp"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/sources/import.hpp"
#include "data/sql/quote.hpp"
#include "data/store/view_chain.hpp"
#include "data/sources/workbook.hpp"

namespace murvanto::data {
namespace fs = std::filesystem;
namespace {

using plots::quote_identifier;
using plots::quote_literal;

constexpr const char* kSupportedFormats = "Supported formats: CSV, XLSX, Parquet, SAV";
constexpr std::size_t kMaxSavedDerived = 128;
constexpr std::size_t kMaxSavedResults = 1000;

Result<fs::path> canonical_source_path(std::string_view path) {
	MV_RETURN_IF_ERROR(check_path_text(path));
	const std::string text(path);
	char* resolved = ::realpath(text.c_str(), nullptr);
	if (!resolved) return fail(Error::from_errno(errno));
	fs::path out(resolved);
	std::free(resolved);
	return out;
}

// A text cell of one metadata row; absent when the row or the table is missing.
std::optional<std::string> meta_value(db::Connection& conn, std::string_view key) {
	auto result = conn.query("SELECT value FROM mv_meta WHERE key=" + quote_literal(key));
	if (!result || result->rows.empty()) return std::nullopt;
	return result->scalar().as_text();
}

} // namespace

struct RemoteSource {};

OrderedJson to_value(const DatasetInfo& info) {
	OrderedJson out = OrderedJson::object();
	out["id"] = info.id;
	out["name"] = info.name;
	out["sourcePath"] = info.source_path;
	if (info.sheet) out["sheet"] = *info.sheet;
	out["columns"] = to_value(info.columns);
	out["rowCount"] = info.row_count ? OrderedJson(*info.row_count) : OrderedJson();
	out["revision"] = info.revision;
	// Keys in byte order whatever the insertion order.
	OrderedJson overrides = OrderedJson::object();
	for (const auto& [id, kind] : info.type_overrides) overrides[id] = std::string(to_string(kind));
	out["typeOverrides"] = std::move(overrides);
	return out;
}

std::optional<std::string> source_extension(const fs::path& path) {
	const std::string name = path.filename().native();
	if (name.empty() || name == "..") return std::nullopt;
	const auto dot = name.rfind('.');
	if (dot == std::string::npos || dot == 0) return std::nullopt;
	const std::string extension = name.substr(dot + 1);
	if (!is_valid_utf8(extension)) return std::nullopt;
	return ascii_lower(extension);
}

DataStore::~DataStore() = default;

Status DataStore::check_source() const {
	if (remote_) return check_remote_source();
	MV_ASSIGN_OR_RETURN(SourceSignature now, SourceSignature::from_file(source_file_, signature_.sheet));
	if (now != signature_) return fail(Error::source_changed());
	return {};
}

Status DataStore::check_remote_source() const {
	// Remote datasets are opened by the remote opening, which replaces this.
	return fail("Remote sources cannot be checked yet");
}

Result<std::unique_ptr<DataStore>> DataStore::open_with_progress(std::string_view path,
                                                                 const std::optional<std::string>& sheet,
                                                                 const fs::path& storage_dir,
                                                                 const OpenProgress& progress) {
	progress("inspect");
	MV_ASSIGN_OR_RETURN(fs::path canonical, canonical_source_path(path));
	auto extension = source_extension(canonical);
	if (!extension || (*extension != "csv" && *extension != "xlsx" && *extension != "parquet" && *extension != "sav")) {
		return fail(kSupportedFormats);
	}

	std::optional<std::string> chosen_sheet;
	if (*extension == "xlsx") {
		if (sheet) {
			chosen_sheet = *sheet;
		} else {
			MV_ASSIGN_OR_RETURN(std::vector<std::string> sheets, workbook_sheet_names(canonical));
			if (sheets.empty()) return fail("Workbook has no sheets");
			chosen_sheet = sheets.front();
		}
	}

	std::unique_ptr<DataStore> store(new DataStore());
	store->source_file_ = canonical;
	// DuckDB reads the descriptor fingerprinted here, never the name itself.
	MV_ASSIGN_OR_RETURN(SourceFile source, SourceFile::open(canonical));
	store->source_handle_ = std::make_unique<SourceFile>(std::move(source));
	MV_ASSIGN_OR_RETURN(store->signature_, SourceSignature::from_open_file(*store->source_handle_, canonical, chosen_sheet));
	const std::string digest = store->signature_.digest();
	const std::string id = dataset_id_for(digest);

	std::error_code ec;
	fs::create_directories(storage_dir, ec);
	if (ec) return fail(Error::from_errno(ec.value()));

	store->database_path_ = storage_dir / (id + ".duckdb");
	store->storage_project_path_ = storage_dir / (id + ".murvanto.json");
	store->pending_project_path_ = storage_dir / (id + ".pending.murvanto.json");
	store->project_path_ = beside_source_project_path(canonical, chosen_sheet);
	MV_RETURN_IF_ERROR(store->open_database(storage_dir / (id + ".spill")));
	store->row_id_column_ = row_id_column_for(digest);

	store->info_.id = id;
	store->info_.name = utf8_lossy(canonical.filename().native());
	store->info_.source_path = utf8_lossy(canonical.native());
	store->info_.sheet = chosen_sheet;
	MV_ASSIGN_OR_RETURN(store->source_columns_, store->prepare_source(*extension, progress));

	progress("prepare");
	MV_ASSIGN_OR_RETURN(SourceSignature again, SourceSignature::from_file(canonical, chosen_sheet));
	if (again != store->signature_) return fail(Error::source_changed());

	db::Connection& conn = *store->connection_;
	const std::string rid = quote_identifier(store->row_id_column_);
	if (*extension == "parquet") {
		std::string sql = "CREATE TEMP VIEW mv_base AS SELECT file_row_number AS " + rid;
		for (const auto& column : store->source_columns_) sql += ", " + quote_identifier(column.id);
		sql += " FROM read_parquet(" + quote_literal(store->source_handle_->engine_path()) + ", file_row_number=true)";
		MV_RETURN_IF_ERROR(conn.execute(sql));
	} else {
		MV_RETURN_IF_ERROR(conn.execute("CREATE TEMP VIEW mv_base AS SELECT * FROM mv_source"));
	}

	MV_ASSIGN_OR_RETURN(db::QueryResult counted, conn.query("SELECT COUNT(*) FROM mv_base"));
	auto rows = counted.scalar().as_uint64();
	if (!rows) return fail(Error::database("row count returned no number"));

	MV_ASSIGN_OR_RETURN(db::QueryResult definitions, conn.query("SELECT definition FROM mv_columns ORDER BY id"));
	for (const auto& row : definitions.rows) {
		MV_ASSIGN_OR_RETURN(Column column, from_json<Column>(row.front().as_text().value_or("")));
		store->result_columns_.push_back(std::move(column));
	}

	MV_ASSIGN_OR_RETURN(db::QueryResult exact,
	                    conn.query("SELECT count(*)>0 FROM mv_meta WHERE key='csv_exact_integers' AND value='1'"));
	store->base_revision_ = exact.scalar().as_bool().value_or(false) ? sha256_hex(digest + ":csv-exact-integers-v2")
	                                                                 : digest;

	store->info_.columns = store->source_columns_;
	store->info_.columns.insert(store->info_.columns.end(), store->result_columns_.begin(),
	                            store->result_columns_.end());
	store->info_.row_count = *rows;
	store->info_.revision = store->base_revision_;

	MV_RETURN_IF_ERROR(store->migrate_projects_after_reimport());
	MV_ASSIGN_OR_RETURN(std::vector<Column> derived_columns, store->rebuild_views());
	(void)derived_columns;
	MV_RETURN_IF_ERROR(store->restore_project());
	return store;
}

Status DataStore::open_database(const fs::path& spill_dir) {
	// The same limits are given at opening as well, so that DuckDB does not
	// first start a thread per core only to stop them at the SET below.
	db::Config config;
	config.memory_limit = "512MB";
	config.threads = 2;
	config.preserve_insertion_order = true;
	MV_ASSIGN_OR_RETURN(database_, db::Database::open(database_path_.native(), config));
	MV_ASSIGN_OR_RETURN(connection_, database_->connect());
	// DuckDB reads the source by its descriptor's name; its messages name the file.
	connection_->set_message_filter(
	    [engine = source_handle_->engine_path(), shown = utf8_lossy(source_file_.native())](std::string_view message) {
		    return source_message(message, engine, shown);
	    });
	MV_RETURN_IF_ERROR(connection_->execute(
	    "SET memory_limit='512MB'; SET threads=2; SET preserve_insertion_order=true; "
	    "SET autoinstall_known_extensions=false; SET autoload_known_extensions=false;"));
	MV_RETURN_IF_ERROR(connection_->execute("SET temp_directory=" + quote_literal(utf8_lossy(spill_dir.native()))));
	return connection_->execute(
	    "CREATE TABLE IF NOT EXISTS mv_meta (key VARCHAR PRIMARY KEY, value VARCHAR NOT NULL); "
	    "CREATE TABLE IF NOT EXISTS mv_columns (id VARCHAR PRIMARY KEY, definition VARCHAR NOT NULL); "
	    "CREATE TABLE IF NOT EXISTS mv_results (rid UBIGINT, col VARCHAR, value VARCHAR NOT NULL, "
	    "PRIMARY KEY (rid,col));");
}

Result<std::vector<Column>> DataStore::prepare_source(std::string_view extension, const OpenProgress& progress) {
	db::Connection& conn = *connection_;
	auto stored_columns = meta_value(conn, "source_columns");
	auto import_version = meta_value(conn, "csv_import_version");
	const bool outdated_csv = extension == "csv" && import_version != std::optional<std::string>("3");
	if (stored_columns && !outdated_csv) return list_from_json<Column>(*stored_columns);

	progress("import");
	MV_RETURN_IF_ERROR(conn.begin());
	ImportInput input;
	input.extension = std::string(extension);
	input.path = source_file_;
	input.engine_path = source_handle_->engine_path();
	input.connection = &conn;
	input.sheet = signature_.sheet;
	input.replace_existing = outdated_csv;
	input.row_id_column = row_id_column_;
	input.signature = signature_;
	input.previous_source_columns = stored_columns;
	auto imported = import_source(input);
	if (!imported) {
		(void)conn.rollback();
		return imported;
	}
	MV_RETURN_IF_ERROR(conn.commit());
	return imported;
}

Status DataStore::migrate_projects_after_reimport() {
	auto previous_text = meta_value(*connection_, "previous_source_columns");
	if (!previous_text) return {};
	MV_ASSIGN_OR_RETURN(std::vector<Column> previous, list_from_json<Column>(*previous_text));
	for (const fs::path& path : {active_project_path(), pending_project_path_}) {
		struct stat st {};
		if (::stat(path.c_str(), &st) != 0) continue;
		MV_ASSIGN_OR_RETURN(std::string text, read_project_text(path));
		MV_ASSIGN_OR_RETURN(ProjectFile project, project_from_json(text));
		if (project.format_version != kProjectFormatVersion || project.dataset_id != info_.id ||
		    project.source != signature_ || project.columns != previous || source_columns_ == previous) {
			continue;
		}
		project.columns = source_columns_;
		MV_ASSIGN_OR_RETURN(Json value, project_to_value(project));
		MV_RETURN_IF_ERROR(write_json_atomic(path, value));
	}
	return {};
}

Status DataStore::restore_project() {
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> project, load_project());
	if (!project) return {};
	if (project->derived_columns.size() > kMaxSavedDerived || project->result_columns.size() > kMaxSavedResults) {
		return fail("Demasiadas columnas guardadas.");
	}
	for (const auto& column : project->result_columns) MV_RETURN_IF_ERROR(ensure_result_column(column));
	info_.type_overrides = project->column_types;
	derived_ = project->derived_columns;
	type_revision_ = project->type_revision;
	return apply_column_types();
}

} // namespace murvanto::data
