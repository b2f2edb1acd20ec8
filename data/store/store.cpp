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
#include "data/sources/csv/csv_lines.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/sources/import.hpp"
#include "data/sources/meta.hpp"
#include "data/sources/parquet_columns.hpp"
#include "data/sources/workbook.hpp"
#include "data/remote/remote_source.hpp"
#include "data/sql/quote.hpp"
#include "data/store/typed_revision.hpp"
#include "data/store/view_chain.hpp"

namespace murvanto::data {
namespace fs = std::filesystem;
namespace {

using plots::quote_identifier;
using plots::quote_literal;

constexpr const char* kSupportedFormats = "Supported formats: CSV, XLSX, Parquet, SAV";
// The engine's smallest block size, for the caches of tables too wide for the usual one.
constexpr int kSmallBlockSize = 16384;
// While a table is written the engine holds a block of each of its columns:
// at the usual 256 KiB, this many columns take the dataset's whole 512 MB.
constexpr std::size_t kColumnsForSmallBlocks = 2048;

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

Status check_local_source(const fs::path& file, const SourceSignature& signature) {
	auto now = SourceSignature::from_file(file, signature.sheet);
	if (!now) {
		// A file moved or deleted since it was opened: said in the program's
		// words, with where it is looked for.
		if (now.error().kind == ErrorKind::Io && now.error().message == Error::from_errno(ENOENT).message) {
			return fail(ErrorKind::Io, "El archivo de datos ya no está en " + utf8_lossy(file.native()) +
			                               "; vuelve a ponerlo allí o ábrelo desde donde esté ahora.");
		}
		return fail(now.error());
	}
	if (*now != signature) return fail(Error::source_changed());
	return {};
}

} // namespace

std::string typed_revision(const std::string& base_revision, std::uint64_t type_revision,
                           const std::map<std::string, VariableKind>& type_overrides) {
	if (type_revision == 0) return base_revision;
	Json overrides = Json::object();
	for (const auto& [id, kind] : type_overrides) overrides[id] = std::string(to_string(kind));
	return sha256_hex(base_revision + ":types:" + std::to_string(type_revision) + ":" + to_compact_json(overrides));
}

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
	MV_RETURN_IF_ERROR(unfinished.watch(store->database_path_));
	const fs::path spill_dir = storage_dir / (id + ".spill");
	// A new cache of a CSV plainly too wide for the usual blocks is made with
	// small ones at once, rather than after an import that outgrows them.
	const bool wide_csv = unfinished.created() && extension == "csv" &&
	                      csv::widest_head_line(store->source_handle_->engine_path()) >= kColumnsForSmallBlocks;
	MV_RETURN_IF_ERROR(store->open_database(spill_dir, wide_csv));
	crash_point("cache database opened");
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
	MV_RETURN_IF_ERROR(unfinished.imported());
	store->source_columns_ = std::move(*prepared);
	if (auto notice = store::get_meta(*store->connection_, store::kImportNoticeKey)) store->add_notice(*notice);

	progress("prepare");
	std::uint64_t rows = 0;
	{
		const csv::TimedStep step("base view and row count");
		MV_RETURN_IF_ERROR(store->recheck_signature(canonical, chosen_sheet));
		MV_RETURN_IF_ERROR(store->create_base_view(extension));
		MV_ASSIGN_OR_RETURN(rows, store->count_base_rows());
		MV_RETURN_IF_ERROR(store->load_result_columns());
		MV_RETURN_IF_ERROR(store->settle_base_revision(digest));
	}
	store->describe_columns(rows);

	std::optional<EarlierProject> earlier;
	{
		const csv::TimedStep step("earlier projects");
		MV_RETURN_IF_ERROR(store->migrate_projects_after_reimport());
		MV_ASSIGN_OR_RETURN(earlier, store->keep_aside_projects(unfinished));
	}
	{
		const csv::TimedStep step("view chain");
		MV_ASSIGN_OR_RETURN(std::vector<Column> derived_columns, store->rebuild_views());
		(void)derived_columns;
	}
	{
		// A carry-over taken up again starts from the file's own columns, as the
		// first try did: the project it may have saved meanwhile is written anew.
		const csv::TimedStep step("project and column types");
		if (!earlier || !earlier->resumed) MV_RETURN_IF_ERROR(store->restore_project());
		if (earlier) {
			MV_RETURN_IF_ERROR(store->carry_over_earlier_project(earlier->project));
		} else {
			store->recall_earlier_dataset();
		}
	}
	MV_RETURN_IF_ERROR(unfinished.keep());
	return store;
}

// A cache database this opening creates is removed again when the opening
// fails (a full disk, a failed import): left behind, a half-written or empty
// file would refuse every later opening of the dataset. Its mark goes only
// with it: a database that stays keeps the mark that says it is half-made.
DataStore::UnfinishedDatabase::~UnfinishedDatabase() {
	if (created_ && remove_cache_database(database_)) (void)mark_.remove();
}

Status DataStore::UnfinishedDatabase::watch(const fs::path& database) {
	database_ = database;
	MV_ASSIGN_OR_RETURN(mark_, OpeningMark::take(database));
	created_ = mark_.held();
	return {};
}

Status DataStore::UnfinishedDatabase::keep() {
	MV_RETURN_IF_ERROR(mark_.remove());
	created_ = false;
	return {};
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
	MV_RETURN_IF_ERROR(remove_cache_database(database_path_));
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
	auto stored_columns = store::get_meta(conn, "source_columns");
	auto import_version = store::get_meta(conn, "csv_import_version");
	const bool outdated_csv = extension == "csv" && import_version != std::optional<std::string>("3");
	if (stored_columns && !outdated_csv) return list_from_json<Column>(*stored_columns);

	progress("import");
	MV_RETURN_IF_ERROR(conn.begin());
	crash_point("source import begun");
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
	crash_point("source import written");
	MV_RETURN_IF_ERROR(conn.commit());
	crash_point("source import committed");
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
	auto previous_text = store::get_meta(*connection_, "previous_source_columns");
	if (!previous_text) return {};
	MV_ASSIGN_OR_RETURN(std::vector<Column> previous, list_from_json<Column>(*previous_text));
	SaveLine::Place turn = wait_for_earlier_saves();
	return dataset_project().carry_over_columns(previous);
}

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
