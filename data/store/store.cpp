#include "data/store/store.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <system_error>

#include "common/crash_points.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "data/project/saved_view.hpp"
#include "data/reads/analysis_sampler.hpp"
#include "data/reads/distribution_reader.hpp"
#include "data/reads/page_reader.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/sources/import.hpp"
#include "data/sources/meta.hpp"
#include "data/sources/parquet_columns.hpp"
#include "data/sources/workbook.hpp"
#include "data/remote/remote_source.hpp"
#include "data/sql/quote.hpp"
#include "data/store/view_chain.hpp"

namespace murvanto::data {
namespace fs = std::filesystem;
namespace {

using plots::quote_identifier;
using plots::quote_literal;

constexpr const char* kSupportedFormats = "Supported formats: CSV, XLSX, Parquet, SAV";
// The engine's smallest block size, for the caches of tables too wide for the usual one.
constexpr int kSmallBlockSize = 16384;

// Removes a cache database and its write-ahead log; an error other than a
// missing file is the first one met, after both were tried.
Status remove_database_files(const fs::path& database) {
	Status removed;
	for (const char* suffix : {"", ".wal"}) {
		const std::string file = database.native() + suffix;
		if (::unlink(file.c_str()) != 0 && errno != ENOENT && removed) removed = fail(Error::from_errno(errno));
	}
	return removed;
}

Result<fs::path> canonical_source_path(std::string_view path) {
	MV_RETURN_IF_ERROR(check_path_text(path));
	const std::string text(path);
	char* resolved = ::realpath(text.c_str(), nullptr);
	if (!resolved) return fail(Error::from_errno(errno));
	fs::path out(resolved);
	std::free(resolved);
	return out;
}

// The lower-cased extension of a format the store opens.
Result<std::string> supported_extension(const fs::path& canonical) {
	auto extension = source_extension(canonical);
	if (!extension || (*extension != "csv" && *extension != "xlsx" && *extension != "parquet" && *extension != "sav")) {
		return fail(kSupportedFormats);
	}
	return *extension;
}

// The sheet a workbook opens at: the one asked for, else its first.
Result<std::optional<std::string>> choose_sheet(const fs::path& canonical, std::string_view extension,
                                                const std::optional<std::string>& sheet) {
	std::optional<std::string> chosen_sheet;
	if (extension == "xlsx") {
		if (sheet) {
			chosen_sheet = *sheet;
		} else {
			MV_ASSIGN_OR_RETURN(std::vector<std::string> sheets, DataStore::list_sheets(canonical));
			if (sheets.empty()) return fail("Workbook has no sheets");
			chosen_sheet = sheets.front();
		}
	}
	return chosen_sheet;
}

// The revision of the dataset's typed columns: the base revision until the
// first change of a type, then a digest of the changes.
std::string typed_revision(const std::string& base_revision, std::uint64_t type_revision,
                           const std::map<std::string, VariableKind>& type_overrides) {
	if (type_revision == 0) return base_revision;
	Json overrides = Json::object();
	for (const auto& [id, kind] : type_overrides) overrides[id] = std::string(to_string(kind));
	return sha256_hex(base_revision + ":types:" + std::to_string(type_revision) + ":" + to_compact_json(overrides));
}

// A text cell of one metadata row; absent when the row or the table is missing.
std::optional<std::string> meta_value(db::Connection& conn, std::string_view key) {
	auto result = conn.query("SELECT value FROM mv_meta WHERE key=" + quote_literal(key));
	if (!result || result->rows.empty()) return std::nullopt;
	return result->scalar().as_text();
}

Status check_local_source(const fs::path& file, const SourceSignature& signature) {
	MV_ASSIGN_OR_RETURN(SourceSignature now, SourceSignature::from_file(file, signature.sheet));
	if (now != signature) return fail(Error::source_changed());
	return {};
}

} // namespace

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
	if (info.notice) out["notice"] = *info.notice;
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
	return check_local_source(source_file_, signature_);
}

Status DataStore::check_remote_source() const { return remote::check_revision(*remote_); }

Result<std::vector<std::string>> DataStore::list_sheets(const fs::path& path) { return workbook_sheet_names(path); }

Result<std::unique_ptr<DataStore>> DataStore::open_with_progress(std::string_view path,
                                                                 const std::optional<std::string>& sheet,
                                                                 const fs::path& storage_dir,
                                                                 const OpenProgress& progress) {
	progress("inspect");
	MV_ASSIGN_OR_RETURN(fs::path canonical, canonical_source_path(path));
	MV_ASSIGN_OR_RETURN(const std::string extension, supported_extension(canonical));
	MV_ASSIGN_OR_RETURN(const std::optional<std::string> chosen_sheet, choose_sheet(canonical, extension, sheet));

	// Declared before the store, so it runs after the store has closed its database.
	UnfinishedDatabase unfinished;
	std::unique_ptr<DataStore> store(new DataStore());
	MV_ASSIGN_OR_RETURN(const std::string digest, store->read_signature(canonical, chosen_sheet));
	const std::string id = dataset_id_for(digest);
	MV_RETURN_IF_ERROR(store->place_files(storage_dir, id, canonical, chosen_sheet));
	unfinished.watch(store->database_path_);
	const fs::path spill_dir = storage_dir / (id + ".spill");
	MV_RETURN_IF_ERROR(store->open_database(spill_dir));
	store->row_id_column_ = row_id_column_for(digest);
	store->name_dataset(id, canonical, chosen_sheet);
	auto prepared = store->prepare_source(extension, progress);
	if (!prepared && unfinished.created() && import_outgrew_memory(prepared.error())) {
		// A wide table (a couple of thousand columns and more) outgrows the
		// limit at the engine's usual block size; the cache is new, so it is
		// made again with small blocks and the import tried once more.
		MV_RETURN_IF_ERROR(store->recreate_with_small_blocks(spill_dir));
		prepared = store->prepare_source(extension, progress);
	}
	if (!prepared) return std::unexpected(std::move(prepared).error());
	store->source_columns_ = std::move(*prepared);
	if (auto notice = meta_value(*store->connection_, store::kImportNoticeKey)) store->add_notice(*notice);

	progress("prepare");
	MV_RETURN_IF_ERROR(store->recheck_signature(canonical, chosen_sheet));
	MV_RETURN_IF_ERROR(store->create_base_view(extension));
	MV_ASSIGN_OR_RETURN(const std::uint64_t rows, store->count_base_rows());
	MV_RETURN_IF_ERROR(store->load_result_columns());
	MV_RETURN_IF_ERROR(store->settle_base_revision(digest));
	store->describe_columns(rows);

	MV_RETURN_IF_ERROR(store->migrate_projects_after_reimport());
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> earlier, store->keep_aside_projects());
	MV_ASSIGN_OR_RETURN(std::vector<Column> derived_columns, store->rebuild_views());
	(void)derived_columns;
	MV_RETURN_IF_ERROR(store->restore_project());
	if (earlier) {
		MV_RETURN_IF_ERROR(store->carry_over_earlier_project(*earlier));
	} else {
		store->recall_earlier_dataset();
	}
	unfinished.keep();
	return store;
}

// A cache database this opening creates is removed again when the opening
// fails (a full disk, a failed import): left behind, a half-written or empty
// file would refuse every later opening of the dataset.
DataStore::UnfinishedDatabase::~UnfinishedDatabase() {
	if (created_) (void)remove_database_files(database_);
}

void DataStore::UnfinishedDatabase::watch(const fs::path& database) {
	struct stat st {};
	database_ = database;
	created_ = ::lstat(database.c_str(), &st) != 0;
}

Result<std::string> DataStore::read_signature(const fs::path& canonical, const std::optional<std::string>& sheet) {
	source_file_ = canonical;
	// DuckDB reads the descriptor fingerprinted here, never the name itself.
	MV_ASSIGN_OR_RETURN(SourceFile source, SourceFile::open(canonical));
	source_handle_ = std::make_unique<SourceFile>(std::move(source));
	MV_ASSIGN_OR_RETURN(signature_, SourceSignature::from_open_file(*source_handle_, canonical, sheet));
	return signature_.digest();
}

Status DataStore::place_files(const fs::path& storage_dir, const std::string& id, const fs::path& canonical,
                              const std::optional<std::string>& sheet) {
	std::error_code ec;
	fs::create_directories(storage_dir, ec);
	if (ec) return fail(Error::from_errno(ec.value()));

	database_path_ = storage_dir / (id + ".duckdb");
	project_paths_.storage = storage_dir / (id + ".murvanto.json");
	project_paths_.pending = storage_dir / (id + ".pending.murvanto.json");
	project_paths_.beside_source = beside_source_project_path(canonical, sheet);
	return {};
}

Status DataStore::set_aside_unreadable_database() {
	const std::time_t now = std::time(nullptr);
	const std::string aside = database_path_.native() + ".unreadable-" + std::to_string(now);
	for (const char* suffix : {"", ".wal"}) {
		const std::string from = database_path_.native() + suffix;
		struct stat st {};
		if (::lstat(from.c_str(), &st) != 0) continue;
		if (::rename(from.c_str(), (aside + suffix).c_str()) != 0) return fail(Error::from_errno(errno));
	}
	return {};
}

Status DataStore::recreate_with_small_blocks(const fs::path& spill_dir) {
	// The connection goes before the database it belongs to, and the
	// database before its file.
	connection_.reset();
	database_.reset();
	MV_RETURN_IF_ERROR(remove_database_files(database_path_));
	return open_database(spill_dir, true);
}

Status DataStore::open_database(const fs::path& spill_dir, bool small_blocks) {
	// The same limits are given at opening as well, so that DuckDB does not
	// first start a thread per core only to stop them at the SET below.
	db::Config config;
	config.memory_limit = "512MB";
	config.threads = 2;
	config.preserve_insertion_order = true;
	// While a table is written the engine holds one block of each of its
	// columns in memory: at the usual 256 KiB, about 2,000 columns take the
	// whole limit; at 16 KiB, 3,000 columns take 48 MB. The block size is
	// fixed when the file is created and read from it at every later opening.
	if (small_blocks) config.options["default_block_size"] = std::to_string(kSmallBlockSize);
	auto opened = db::Database::open(database_path_.native(), config);
	if (!opened && opened.error().text().find("not a valid DuckDB database file") != std::string::npos) {
		// A cache that DuckDB cannot read is kept aside and built again from the source.
		MV_RETURN_IF_ERROR(set_aside_unreadable_database());
		opened = db::Database::open(database_path_.native(), config);
	}
	if (!opened) return fail(opened.error());
	database_ = std::move(*opened);
	MV_ASSIGN_OR_RETURN(connection_, database_->connect());
	// DuckDB reads a local source by its descriptor's name; its messages name the file.
	if (source_handle_) {
		connection_->set_message_filter([engine = source_handle_->engine_path(),
		                                 shown = utf8_lossy(source_file_.native())](std::string_view message) {
			return source_message(message, engine, shown);
		});
	}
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

void DataStore::name_dataset(const std::string& id, const fs::path& canonical,
                             const std::optional<std::string>& sheet) {
	info_.id = id;
	info_.name = utf8_lossy(canonical.filename().native());
	info_.source_path = utf8_lossy(canonical.native());
	info_.sheet = sheet;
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
	input.database = database_.get();
	input.sheet = signature_.sheet;
	input.replace_existing = outdated_csv;
	input.row_id_column = row_id_column_;
	input.signature = signature_;
	input.previous_source_columns = stored_columns;
	input.scratch_folder = database_path_.parent_path();
	auto imported = import_source(input);
	if (!imported) {
		(void)conn.rollback();
		return imported;
	}
	MV_RETURN_IF_ERROR(conn.commit());
	return imported;
}

Status DataStore::recheck_signature(const fs::path& canonical, const std::optional<std::string>& sheet) const {
	MV_ASSIGN_OR_RETURN(SourceSignature again, SourceSignature::from_file(canonical, sheet));
	if (again != signature_) return fail(Error::source_changed());
	return {};
}

Status DataStore::create_base_view(std::string_view extension) {
	if (extension == "parquet") {
		MV_ASSIGN_OR_RETURN(const std::string file,
		                    parquet_engine_file(*database_, source_handle_->engine_path(), info_.name));
		// Also for a dataset imported before such files were refused.
		MV_RETURN_IF_ERROR(check_parquet_codecs(*connection_, file, info_.name));
		MV_ASSIGN_OR_RETURN(const std::set<std::string> text_columns, parquet_text_columns(*connection_, file));
		MV_ASSIGN_OR_RETURN(const std::set<std::string> emptied, columns_with_values_past_range(*connection_));
		MV_RETURN_IF_ERROR(connection_->execute(
		    parquet_base_view(file, row_id_column_, source_columns_, text_columns, emptied)));
		column_sources_.base = "mv_base";
		return {};
	}
	MV_RETURN_IF_ERROR(connection_->execute("CREATE TEMP VIEW mv_base AS SELECT * FROM mv_source"));
	column_sources_.base = "mv_source";
	return {};
}

Result<std::uint64_t> DataStore::count_base_rows() const {
	MV_ASSIGN_OR_RETURN(db::QueryResult counted, connection_->query("SELECT COUNT(*) FROM mv_base"));
	auto rows = counted.scalar().as_uint64();
	if (!rows) return fail(Error::database("row count returned no number"));
	return *rows;
}

Status DataStore::load_result_columns() {
	MV_ASSIGN_OR_RETURN(db::QueryResult definitions,
	                    connection_->query("SELECT definition FROM mv_columns ORDER BY id"));
	for (const auto& row : definitions.rows) {
		MV_ASSIGN_OR_RETURN(Column column, from_json<Column>(row.front().as_text().value_or("")));
		result_columns_.push_back(std::move(column));
	}
	return {};
}

Status DataStore::settle_base_revision(const std::string& digest) {
	MV_ASSIGN_OR_RETURN(db::QueryResult exact,
	                    connection_->query("SELECT count(*)>0 FROM mv_meta WHERE key='csv_exact_integers' AND value='1'"));
	base_revision_ = exact.scalar().as_bool().value_or(false) ? sha256_hex(digest + ":csv-exact-integers-v2") : digest;
	return {};
}

void DataStore::describe_columns(std::uint64_t rows) {
	info_.columns = source_columns_;
	info_.columns.insert(info_.columns.end(), result_columns_.begin(), result_columns_.end());
	info_.row_count = rows;
	info_.revision = base_revision_;
}

Status DataStore::migrate_projects_after_reimport() {
	auto previous_text = meta_value(*connection_, "previous_source_columns");
	if (!previous_text) return {};
	MV_ASSIGN_OR_RETURN(std::vector<Column> previous, list_from_json<Column>(*previous_text));
	SaveLine::Place turn = wait_for_earlier_saves();
	return dataset_project().carry_over_columns(previous);
}

namespace {

// Whether a project kept aside for naming another source signature was
// written for an earlier state of this very data file: the same file (and
// sheet, and remote address) whose modification time or remote identity has
// moved since. A project that names another file, or this file as it still
// is (its modification time unchanged), no longer matches because the
// project itself changed.
bool data_file_changed(const SourceSignature& recorded, const SourceSignature& now) {
	return recorded.path == now.path && recorded.sheet == now.sheet &&
	       (recorded.modified_ns != now.modified_ns || recorded.remote != now.remote);
}

// A project file as the notice names it: by its file name, without the
// folders (the storage folder is the program's own business).
std::string shown_name(const fs::path& path) { return utf8_lossy(path.filename().native()); }

} // namespace

Result<std::optional<ProjectFile>> DataStore::keep_aside_projects() {
	MV_ASSIGN_OR_RETURN(std::vector<KeptAside> kept, dataset_project().keep_aside_unusable());
	std::optional<ProjectFile> earlier;
	std::string notice;
	for (auto& entry : kept) {
		if (!notice.empty()) notice += " ";
		const std::string original = shown_name(entry.original);
		const std::string aside = shown_name(entry.kept);
		if (entry.earlier) {
			if (data_file_changed(entry.earlier->source, signature_)) {
				notice += "El archivo de datos cambió desde que se guardó su proyecto " + original +
				          "; el proyecto anterior se conserva como " + aside + ".";
			} else {
				notice += "El proyecto " + original + " no coincide con el archivo de datos; el proyecto anterior "
				          "se conserva como " + aside + ".";
			}
			if (!earlier || entry.earlier->saved_at_ns > earlier->saved_at_ns) earlier = std::move(entry.earlier);
		} else {
			// A reason that names the file names it the same way.
			std::string reason = entry.reason;
			const std::string full = utf8_lossy(entry.original.native());
			for (auto at = reason.find(full); !full.empty() && at != std::string::npos; at = reason.find(full, at)) {
				reason.replace(at, full.size(), original);
				at += original.size();
			}
			notice += "No se pudo usar el archivo de proyecto " + original + " (" + reason +
			          "); se conserva como " + aside + " y el archivo se abrió con los ajustes predeterminados.";
		}
	}
	add_notice(notice);
	return earlier;
}

namespace {

// The output columns the earlier project's copy of the enrichment
// definitions names; a result column no definition writes is not carried.
std::vector<std::string> written_by_definitions(const Json& enrichments) {
	std::vector<std::string> out;
	if (!enrichments.is_array()) return out;
	for (const Json& definition : enrichments) {
		if (!definition.is_object()) continue;
		auto output = definition.find("outputColumn");
		if (output != definition.end() && output->is_string()) out.push_back(output->get<std::string>());
	}
	return out;
}

std::string count_of(std::size_t count, const char* one, const char* many) {
	return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

void DataStore::add_notice(const std::string& sentence) {
	if (sentence.empty()) return;
	info_.notice = info_.notice ? *info_.notice + " " + sentence : sentence;
}

namespace {

std::mutex& carry_over_hook_mutex() {
	static std::mutex mutex;
	return mutex;
}

DataStore::CarryOverHook& carry_over_hook() {
	static DataStore::CarryOverHook hook;
	return hook;
}

} // namespace

void DataStore::set_carry_over_hook(CarryOverHook hook) {
	std::lock_guard<std::mutex> lock(carry_over_hook_mutex());
	carry_over_hook() = std::move(hook);
}

Result<DataStore::DroppedFormulas> DataStore::carry_over_formulas(const std::vector<DerivedDefinition>& earlier) {
	CarryOverHook hook;
	{
		std::lock_guard<std::mutex> lock(carry_over_hook_mutex());
		hook = carry_over_hook();
	}
	if (hook) hook(info_.id);
	DroppedFormulas dropped;
	if (derived_.size() >= kMaxSavedDerived) {
		for (const DerivedDefinition& formula : earlier) dropped.over_limit.push_back(formula.name);
		return dropped;
	}
	if (earlier.empty()) return dropped;

	// Each formula is kept when it builds over the source and result columns
	// and the formulas kept before it, up to the limit of saved formulas (a
	// formula over a column the file no longer has is left out, and a later
	// one may then still fit). All of them are checked in one pass, each
	// without binding the whole chain again, and the chain is then built
	// once with those kept.
	const std::size_t before = derived_.size();
	auto keep = [&](bool quick) -> Status {
		derived_.resize(before);
		dropped = DroppedFormulas{};
		MV_ASSIGN_OR_RETURN(ViewChain::ChosenFormulas chosen,
		                    view_chain().formulas_that_build(earlier, kMaxSavedDerived, quick));
		for (std::size_t idx = 0; idx < earlier.size(); ++idx) {
			if (chosen.kept[idx]) {
				derived_.push_back(earlier[idx]);
			} else if (derived_.size() >= kMaxSavedDerived) {
				// Once the limit is reached no later formula is even tried.
				dropped.over_limit.push_back(earlier[idx].name);
			} else {
				dropped.missing_columns.push_back(earlier[idx].name);
			}
		}
		if (!chosen.built) return apply_column_types();
		// The chain is built with the formulas kept: the columns and the
		// revision are set as applying the column types sets them.
		MV_ASSIGN_OR_RETURN(info_.columns, view_chain().typed_columns());
		info_.revision = typed_revision(base_revision_, type_revision_, info_.type_overrides);
		info_.columns.insert(info_.columns.end(), chosen.built->begin(), chosen.built->end());
		return Status{};
	};
	// Should the chain refuse what that check kept, each is built over the
	// chain itself, formula after formula.
	if (!keep(true)) MV_RETURN_IF_ERROR(keep(false));
	return dropped;
}

Status DataStore::carry_over_earlier_project(const ProjectFile& earlier) {
	// Answers stored for the earlier version were fingerprinted at its
	// revision: the base one, in either of its two forms, with its column types.
	const std::string digest = earlier.source.digest();
	earlier_dataset_ = EarlierDataset{
	    earlier.dataset_id,
	    {typed_revision(digest, earlier.type_revision, earlier.column_types),
	     typed_revision(sha256_hex(digest + ":csv-exact-integers-v2"), earlier.type_revision, earlier.column_types)}};
	// Kept until the session has copied the earlier dataset's enrichment
	// work: the project saved below makes later opens blind to the earlier
	// dataset, and a process ending before the copy would lose it.
	Json kept = Json::object();
	kept["id"] = earlier_dataset_->dataset_id;
	kept["revisions"] = earlier_dataset_->revisions;
	MV_RETURN_IF_ERROR(store::put_meta(*connection_, kEarlierDatasetKey, to_compact_json(kept)));

	std::vector<std::string> carried;
	std::map<std::string, VariableKind> types;
	for (const auto& [id, kind] : earlier.column_types) {
		for (const auto& column : source_columns_) {
			if (column.id == id) types.emplace(id, kind);
		}
	}
	if (!types.empty()) {
		info_.type_overrides = std::move(types);
		type_revision_ = earlier.type_revision;
		MV_RETURN_IF_ERROR(apply_column_types());
		carried.push_back("los tipos de columna");
	}

	// The result columns of the enrichment definitions come before the
	// formulas, which may read them. Their values are the session's to bring
	// over, once it has checked each answer against the edited rows.
	const std::vector<std::string> written = written_by_definitions(earlier.enrichments);
	std::size_t results = 0;
	for (const Column& column : earlier.result_columns) {
		if (result_columns_.size() >= kMaxSavedResults) break;
		if (std::find(written.begin(), written.end(), column.id) == written.end()) continue;
		auto registered = register_result_column(column);
		if (registered && *registered) ++results;
	}
	if (results > 0) {
		MV_ASSIGN_OR_RETURN(std::vector<Column> derived_columns, rebuild_views());
		(void)derived_columns;
		MV_RETURN_IF_ERROR(apply_column_types());
		carried.push_back(count_of(results, "columna de resultados", "columnas de resultados"));
	}
	MV_ASSIGN_OR_RETURN(DroppedFormulas dropped, carry_over_formulas(earlier.derived_columns));
	if (!derived_.empty()) carried.push_back(count_of(derived_.size(), "columna calculada", "columnas calculadas"));

	// A view that no longer fits the columns is dropped; the rest of the
	// opening does not depend on this save, so its failure only loses it.
	const bool view_fits = !earlier.view.is_null() && validate_view(earlier.view);
	if (view_fits) carried.insert(carried.begin(), "la vista");
	Json enrichments = earlier.enrichments.is_array() ? earlier.enrichments : Json::array();
	if (view_fits || !carried.empty() || !enrichments.empty()) {
		SaveLine::Place turn = wait_for_earlier_saves();
		(void)dataset_project().save(dataset_project().current(view_fits ? earlier.view : Json(nullptr), enrichments));
	}

	std::string sentence;
	if (carried.empty()) {
		sentence = "No se recuperó nada de la vista, los tipos ni las columnas del proyecto anterior.";
	} else {
		sentence = "Se recuperaron ";
		for (std::size_t idx = 0; idx < carried.size(); ++idx) {
			if (idx > 0) sentence += idx + 1 == carried.size() ? " y " : ", ";
			sentence += carried[idx];
		}
		sentence += ".";
	}
	auto name_dropped = [&](const std::vector<std::string>& names, const char* opening) {
		if (names.empty()) return;
		sentence += opening;
		for (std::size_t idx = 0; idx < names.size(); ++idx) {
			if (idx > 0) sentence += ", ";
			sentence += names[idx];
		}
		sentence += ".";
	};
	name_dropped(dropped.missing_columns, " Se quitaron las columnas calculadas que usan columnas que ya no existen: ");
	name_dropped(dropped.over_limit,
	             " Este archivo ya tiene 128 columnas calculadas; se quitaron las que superan el límite: ");
	add_notice(sentence);
	crash_point("earlier project carried");
	return {};
}

void DataStore::recall_earlier_dataset() {
	auto text = meta_value(*connection_, kEarlierDatasetKey);
	if (!text) return;
	// A row that does not read leaves nothing to carry over.
	const Json kept = Json::parse(*text, nullptr, false);
	if (!kept.is_object() || !kept.contains("id") || !kept["id"].is_string() || !kept.contains("revisions") ||
	    !kept["revisions"].is_array())
		return;
	EarlierDataset recalled{kept["id"].get<std::string>(), {}};
	for (const Json& revision : kept["revisions"]) {
		if (!revision.is_string()) return;
		recalled.revisions.push_back(revision.get<std::string>());
	}
	earlier_dataset_ = std::move(recalled);
}

Status DataStore::forget_earlier_dataset() {
	if (!earlier_dataset_) return {};
	MV_RETURN_IF_ERROR(connection_->query("DELETE FROM mv_meta WHERE key=?", {std::string(kEarlierDatasetKey)}));
	earlier_dataset_.reset();
	return {};
}

Status DataStore::restore_project() {
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> project, load_project());
	if (!project) return {};
	if (project->derived_columns.size() > kMaxSavedDerived || project->result_columns.size() > kMaxSavedResults) {
		return fail(std::string(kTooManySavedColumns));
	}
	// Registered one by one, then the chain is rebuilt once with all of them
	// (type conversions read them from mv_raw) before the types are applied.
	bool added = false;
	for (const auto& column : project->result_columns) {
		MV_ASSIGN_OR_RETURN(bool registered, register_result_column(column));
		added = added || registered;
	}
	if (added) MV_RETURN_IF_ERROR(rebuild_views());
	info_.type_overrides = project->column_types;
	derived_ = project->derived_columns;
	type_revision_ = project->type_revision;
	return apply_column_types();
}

// ---- the parts ----------------------------------------------------------------------

SourceCheck DataStore::source_check() const {
	return [this] { return check_source(); };
}

ViewChain DataStore::view_chain() const {
	return ViewChain(*connection_,
	                 ChainColumns{row_id_column_, source_columns_, result_columns_, derived_, info_.type_overrides},
	                 caches_, &numeric_choices_, &validated_formulas_, &column_sources_);
}

DatasetProject DataStore::dataset_project() const {
	return DatasetProject(project_paths_,
	                      ProjectState{info_, signature_, source_columns_, result_columns_, derived_, type_revision_,
	                                   row_id_column_, is_remote()},
	                      source_check());
}

ProjectSnapshot DataStore::project_snapshot() const {
	SourceCheck check;
	if (remote_) {
		check = [remote = remote_] { return remote::check_revision(*remote); };
	} else {
		check = [file = source_file_, signature = signature_] { return check_local_source(file, signature); };
	}
	return ProjectSnapshot{project_paths_, info_,          signature_,     source_columns_, result_columns_,
	                       derived_,       type_revision_, row_id_column_, is_remote(),     std::move(check)};
}

SaveLine::Place DataStore::wait_for_earlier_saves() const {
	SaveLine::Place turn = SaveLine::of(info_.id)->join();
	turn.wait_turn();
	return turn;
}

PageReader DataStore::page_reader() const {
	return PageReader(*connection_, info_, row_id_column_, caches_, column_sources_, source_check());
}

AnalysisSampler DataStore::sampler() const {
	return AnalysisSampler(*connection_, info_, row_id_column_, derived_, caches_, column_sources_, source_check());
}

DistributionReader DataStore::distribution_reader() const {
	return DistributionReader(*connection_, info_, row_id_column_, caches_, column_sources_, sampler(), source_check());
}

// ---- view chain ---------------------------------------------------------------------

Result<std::vector<Column>> DataStore::rebuild_views() { return view_chain().rebuild(); }

Status DataStore::apply_column_types() {
	ViewChain chain = view_chain();
	MV_ASSIGN_OR_RETURN(info_.columns, chain.typed_columns());
	info_.revision = typed_revision(base_revision_, type_revision_, info_.type_overrides);
	MV_ASSIGN_OR_RETURN(std::vector<Column> derived_columns, chain.rebuild());
	info_.columns.insert(info_.columns.end(), derived_columns.begin(), derived_columns.end());
	return {};
}

Result<std::pair<std::string, std::string>> DataStore::type_expression(const Column& column,
                                                                       std::optional<VariableKind> target,
                                                                       std::string_view relation) const {
	return view_chain().type_expression(column, target, relation);
}

// ---- project file and saved view ----------------------------------------------------

Result<std::optional<ProjectFile>> DataStore::read_project(const fs::path& path) const {
	return dataset_project().read(path);
}

Result<std::optional<ProjectFile>> DataStore::load_project() const { return dataset_project().load(); }

Result<ProjectSave> DataStore::save_project(ProjectFile project) const {
	SaveLine::Place turn = wait_for_earlier_saves();
	return dataset_project().save(std::move(project));
}

ProjectFile DataStore::current_project(Json view, Json enrichments) const {
	return dataset_project().current(std::move(view), std::move(enrichments));
}

Status DataStore::validate_view(const Json& view) const {
	return data::validate_view(view, info_.columns, row_id_column_);
}

Result<std::optional<Json>> DataStore::load_view() const { return dataset_project().load_view(); }

Result<ViewSave> DataStore::prepare_view_save(Json view) const {
	MV_RETURN_IF_ERROR(check_source());
	MV_RETURN_IF_ERROR(validate_view(view));
	return ViewSave(project_snapshot(), std::move(view), SaveLine::of(info_.id)->join());
}

Result<ProjectSave> DataStore::save_view(Json view) {
	MV_ASSIGN_OR_RETURN(ViewSave save, prepare_view_save(std::move(view)));
	return std::move(save).write();
}

Status DataStore::save_enrichments(const Json& enrichments) {
	SaveLine::Place turn = wait_for_earlier_saves();
	return dataset_project().save_enrichments(enrichments);
}

// ---- page queries -------------------------------------------------------------------

Result<Page> DataStore::query_page(const PageRequest& request) const { return page_reader().query_page(request); }

Result<std::string> DataStore::where_clause(const std::vector<Filter>& filters) const {
	return page_reader().where_clause(filters);
}

Result<std::string> DataStore::order_by_clause(const std::vector<SortRule>& sorting) const {
	return page_reader().order_by_clause(sorting);
}

Result<std::vector<Column>> DataStore::resolve_columns(const std::vector<std::string>& ids) const {
	return page_reader().resolve_columns(ids);
}

Result<std::uint64_t> DataStore::filtered_count(const std::string& where) const {
	return page_reader().filtered_count(where);
}

// ---- analysis sample and distributions ----------------------------------------------

Result<AnalysisSource> DataStore::prepare_analysis_sample(const AnalysisSampling& sampling,
                                                          const std::vector<std::string>& needed_columns) {
	return sampler().prepare(sampling, needed_columns);
}

Result<DistributionResult> DataStore::distributions_with_options(const std::vector<std::string>& columns,
                                                                 const std::vector<Filter>& filters,
                                                                 const DistributionOptions& options) {
	return distribution_reader().read(columns, filters, options);
}

} // namespace murvanto::data
