#pragma once
// One opened dataset: a source file held in its own DuckDB cache database in
// the application's storage, with its identity, its chain of views ending in
// mv_data and its project file. Every operation first checks that the source
// is unchanged. The store is not synchronised: its owner serialises calls.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "data/db/database.hpp"
#include "data/project/dataset_project.hpp"
#include "data/project/project_file.hpp"
#include "data/project/save_line.hpp"
#include "data/project/view_save.hpp"
#include "data/records/plots.hpp"
#include "data/reads/distributions.hpp"
#include "data/reads/export.hpp"
#include "data/reads/page.hpp"
#include "data/reads/sampling.hpp"
#include "data/records/types.hpp"
#include "data/sources/source_file.hpp"
#include "data/sources/source_signature.hpp"
#include "data/store/column_changes.hpp"
#include "data/store/column_sources.hpp"
#include "data/store/dataset_info.hpp"
#include "data/store/derived.hpp"
#include "data/store/numeric_choices.hpp"
#include "data/store/opening_mark.hpp"
#include "data/store/query_caches.hpp"
#include "data/store/source_check.hpp"

namespace murvanto::data {

// Keys id, name, sourcePath, sheet (left out when absent), columns, rowCount
// (null when absent), revision, typeOverrides (always written).
OrderedJson to_value(const DatasetInfo& info);

// The parts the store forwards to; each is made for one call over the
// connection and the state it needs.
class AnalysisSampler;
class DistributionReader;
class PageReader;
class ViewChain;

namespace remote {
// The pinned revision of a remote Parquet dataset (remote/remote_source.hpp).
struct RemoteSource;
} // namespace remote

// Stage names reported while opening: "inspect", "import" (only when the
// import runs), "prepare".
using OpenProgress = std::function<void(std::string_view stage)>;

class DataStore {
public:
	// Opens a local CSV, XLSX sheet, Parquet or SAV file. `storage_dir` holds the
	// dataset's database, spill folder and fallback project files.
	static Result<std::unique_ptr<DataStore>> open_with_progress(std::string_view path,
	                                                             const std::optional<std::string>& sheet,
	                                                             const std::filesystem::path& storage_dir,
	                                                             const OpenProgress& progress);
	static Result<std::unique_ptr<DataStore>> open(std::string_view path, const std::optional<std::string>& sheet,
	                                               const std::filesystem::path& storage_dir) {
		return open_with_progress(path, sheet, storage_dir, [](std::string_view) {});
	}

	// Reads a Parquet file over http(s) in place, pinned to the revision the
	// probe finds; fails with the download-required error when the server
	// cannot be trusted for range reads (store/remote_open.cpp).
	static Result<std::unique_ptr<DataStore>> open_remote_parquet_with_progress(
	    std::string_view url, const std::filesystem::path& storage_dir,
	    const std::filesystem::path& extension_path, const OpenProgress& progress);
	// The sheet names of a workbook in workbook order, hidden and empty ones
	// included; needs no dataset.
	static Result<std::vector<std::string>> list_sheets(const std::filesystem::path& path);

	DataStore(const DataStore&) = delete;
	DataStore& operator=(const DataStore&) = delete;
	~DataStore();

	// Fails with SourceChanged when the source is no longer the file opened.
	Status check_source() const;

	const DatasetInfo& info() const { return info_; }
	const SourceSignature& signature() const { return signature_; }
	const std::vector<Column>& source_columns() const { return source_columns_; }
	const std::vector<Column>& result_columns() const { return result_columns_; }
	const std::vector<DerivedDefinition>& derived() const { return derived_; }
	std::uint64_t type_revision() const { return type_revision_; }
	const std::string& row_id_column() const { return row_id_column_; }
	// Where narrow reads take the source columns from (column_sources.hpp).
	const ColumnSources& column_sources() const { return column_sources_; }
	const std::string& base_revision() const { return base_revision_; }
	const std::filesystem::path& database_path() const { return database_path_; }
	const std::filesystem::path& project_path() const { return project_paths_.beside_source; }
	const std::filesystem::path& storage_project_path() const { return project_paths_.storage; }
	const std::filesystem::path& pending_project_path() const { return project_paths_.pending; }
	bool is_remote() const { return remote_ != nullptr; }

	// A dataset an edited source was opened as before, when this opening
	// carried its project over: its id, and the revisions its enrichment
	// answers may have been fingerprinted at (the cache's exact-integer mark
	// of the old version is not known here, so both forms are given).
	struct EarlierDataset {
		std::string dataset_id;
		std::vector<std::string> revisions;
	};
	// The earlier datasets, newest first: the last version opened, then the
	// versions before it. An opening of a version that ended before its
	// session copied the enrichment work leaves that work in the version
	// before, so the session takes it from the first whose job store holds
	// any. Empty when nothing was carried over.
	const std::vector<EarlierDataset>& earlier_datasets() const { return earlier_datasets_; }
	// The earlier datasets are remembered in the database until the session
	// has taken over their enrichment work: an open after a crash in between
	// finds them again. Forgotten once the copy is done (or could not be made).
	Status forget_earlier_dataset();
	// Adds a sentence to the opening's notice (what the session carried over).
	void add_notice(const std::string& sentence);
	// What an opening carried over from the earlier project is said once: it
	// stays in the database until the opening has answered with it, so an
	// opening ended before (a kill, the window closed) says it at the next.
	Status forget_shown_notice();
	// Tests only: called with the dataset id when an opening begins to carry
	// an earlier version's formula columns over, on the opening's thread;
	// empty to stop.
	using CarryOverHook = std::function<void(const std::string& dataset_id)>;
	static void set_carry_over_hook(CarryOverHook hook);
	// Tests only: the formulas and type overrides the next rebuild builds
	// the chain with; nothing is rebuilt or saved here.
	void set_chain_for_tests(std::vector<DerivedDefinition> derived, std::map<std::string, VariableKind> overrides) {
		derived_ = std::move(derived);
		info_.type_overrides = std::move(overrides);
	}

	// ---- view chain (ViewChain, store/view_chain.hpp) ----
	// Re-creates mv_raw, mv_typed, the formula views and mv_data; returns the
	// derived columns as described over the chain.
	Result<std::vector<Column>> rebuild_views();
	// Recomputes the column list and revision from the overrides, then rebuilds.
	Status apply_column_types();
	// The SQL expression and DuckDB type of `column` converted to `target`,
	// read from `relation`.
	Result<std::pair<std::string, std::string>> type_expression(const Column& column,
	                                                            std::optional<VariableKind> target,
	                                                            std::string_view relation) const;

	// ---- project file (DatasetProject, project/dataset_project.hpp) ----
	// The project at `path`, or nullopt when nothing is there.
	Result<std::optional<ProjectFile>> read_project(const std::filesystem::path& path) const;
	// The newest valid project of this dataset (active or pending file).
	Result<std::optional<ProjectFile>> load_project() const;
	Result<ProjectSave> save_project(ProjectFile project) const;
	// A project holding this store's current state, with `view` and `enrichments`
	// as given; writers fill those in from the current project.
	ProjectFile current_project(Json view, Json enrichments) const;

	// Drops every cached query result; called after each view rebuild and each
	// write of result values.
	void clear_caches() const { caches_.clear(); }

	// ---- page queries (PageReader, reads/page_reader.hpp) ----
	// One page of mv_data: the requested columns of the rows passing the
	// filters, in the sort order, with the filtered count.
	Result<Page> query_page(const PageRequest& request) const;
	// The SQL pieces over the current columns (sql/clauses.hpp).
	Result<std::string> where_clause(const std::vector<Filter>& filters) const;
	Result<std::string> order_by_clause(const std::vector<SortRule>& sorting) const;
	Result<std::vector<Column>> resolve_columns(const std::vector<std::string>& ids) const;
	// Rows of mv_data passing `where`; "TRUE" is the row count, other texts are
	// counted once per view chain (16 kept).
	Result<std::uint64_t> filtered_count(const std::string& where) const;

	// ---- saved view (project/saved_view.hpp, DatasetProject) ----
	// Checks the parts of a view that name columns, filters and sort rules
	// against the current columns; the first fault is the error.
	Status validate_view(const Json& view) const;
	// The stored view, rechecked; nullopt when none was saved.
	Result<std::optional<Json>> load_view() const;
	// The checks of a view save, against the current source and columns, and
	// what its write needs once the store's lock is let go; writes of the
	// dataset's project then happen in the order they were prepared.
	Result<ViewSave> prepare_view_save(Json view) const;
	// Prepares and writes at once.
	Result<ProjectSave> save_view(Json view);

	// ---- row values, row identities and export (reads/rows.cpp, reads/export.cpp) ----
	// The values of one row (a row identity text) for the given columns, by id.
	Result<std::map<std::string, Json>> row_values(std::string_view row_identity,
	                                               const std::vector<std::string>& columns) const;
	// The values of many rows for the same columns, one entry per identity in
	// the given order: the row's values, or why that row cannot be read (as
	// `row_values` would answer). A changed source or an unknown column fails
	// the whole read. Rows are fetched by set-based statements, not one by one.
	Result<std::vector<Result<std::map<std::string, Json>>>> rows_values(
	    const std::vector<std::string>& row_identities, const std::vector<std::string>& columns) const;
	// The identities of the rows passing `filters`, in row-id order.
	Result<std::vector<std::string>> row_ids(const std::vector<Filter>& filters, std::uint64_t offset,
	                                         std::uint32_t limit) const;
	// Writes a new file at request.path (never replacing one); returns the path.
	Result<std::string> export_dataset(const ExportRequest& request) const;

	// ---- result columns (store/results.cpp) ----
	// Registers an enrichment output column; the same definition again is a no-op.
	Status ensure_result_column(Column column);
	// Validates every update, then writes them all in one transaction: a
	// long list (an edited file's carried answers) by a few statements over
	// a staged copy, a short one statement per update. Both give the same
	// table and the same first failure; tests ask for either.
	enum class ResultWrite { Auto, RowByRow, Bulk };
	static constexpr std::size_t kBulkResultWrites = 64;
	Status apply_results(const std::vector<CellUpdate>& updates, ResultWrite how = ResultWrite::Auto);
	// Saves the enrichment definitions (a JSON array) into the project (DatasetProject).
	Status save_enrichments(const Json& enrichments);

	// ---- formula columns (store/formula_columns.cpp) ----
	// Validates and describes a formula and evaluates it on up to three rows
	// (the given row identities, else the first rows passing `filters`).
	Result<DerivedPreview> preview_derived_column(const DerivedDefinition& definition,
	                                              const std::optional<std::vector<std::string>>& row_ids,
	                                              const std::vector<Filter>& filters) const;
	// Adds the formula as the last column, against the revision and fingerprint
	// its preview returned, and saves the project; a failure changes nothing.
	Result<DerivedColumnResult> create_derived_column(const DerivedDefinition& definition,
	                                                  std::string_view expected_revision,
	                                                  std::string_view expected_fingerprint);
	// Ties a preview to the revision, columns, overrides and formulas it saw.
	Result<std::string> formula_fingerprint(const DerivedDefinition& definition) const;

	// ---- type conversion (store/type_changes.cpp) ----
	// How many non-empty values of `column` converting it to `target` (none:
	// its own type) would leave empty.
	Result<CastPreview> preview_cast(std::string_view column, std::optional<VariableKind> target) const;
	// Sets (or, without a target, removes) the column's type override against
	// the revision its preview returned, and saves the project; a failure
	// leaves the store as it was.
	Result<CastResult> cast_column(std::string_view column, std::optional<VariableKind> target,
	                               std::string_view expected_revision);

	// ---- analysis sample and distributions (AnalysisSampler, DistributionReader in reads/) ----
	// The relation distributions read for `sampling`, with the needed columns
	// copied into the sample table.
	Result<AnalysisSource> prepare_analysis_sample(const AnalysisSampling& sampling,
	                                               const std::vector<std::string>& needed_columns);
	Result<DistributionResult> distributions_with_options(const std::vector<std::string>& columns,
	                                                      const std::vector<Filter>& filters,
	                                                      const DistributionOptions& options);

	// ---- chart queries (plots::query, plots/plot_query.hpp; store/plot_entry.cpp) ----
	// The chart rows of `request` under its filters; a source that changed
	// before or during the query fails, and a result computed meanwhile is dropped.
	Result<plots::PlotResult> query_plot(const plots::PlotQuery& request) const;

	// The connection, for the store's own modules and their tests.
	db::Connection& connection() const { return *connection_; }

private:
	DataStore() = default;

	// One result update whose checks passed, with the row id it names (results.cpp).
	struct CheckedUpdate {
		std::uint64_t row_id = 0;
		const CellUpdate* update = nullptr;
	};
	Result<std::vector<CheckedUpdate>> check_in_bulk(const std::vector<CellUpdate>& updates);
	Status write_in_bulk(const std::vector<CheckedUpdate>& checked);

	// Steps of the opening, in their order.
	Result<std::string> read_signature(const std::filesystem::path& canonical, const std::optional<std::string>& sheet);
	Status place_files(const std::filesystem::path& storage_dir, const std::string& id,
	                   const std::filesystem::path& canonical, const std::optional<std::string>& sheet);
	Status open_database(const std::filesystem::path& spill_dir, bool small_blocks = false);
	// Removes the database this opening created and creates it again with
	// small blocks, for an import that outgrew the memory limit.
	Status recreate_with_small_blocks(const std::filesystem::path& spill_dir);
	void name_dataset(const std::string& id, const std::filesystem::path& canonical,
	                  const std::optional<std::string>& sheet);
	Result<std::vector<Column>> prepare_source(std::string_view extension, const OpenProgress& progress);
	Status recheck_signature(const std::filesystem::path& canonical, const std::optional<std::string>& sheet) const;
	Status create_base_view(std::string_view extension);
	Result<std::uint64_t> count_base_rows() const;
	// The cells of `resolved` in the row `row_id`, the source already checked.
	Result<std::map<std::string, Json>> read_row(std::uint64_t row_id, const std::vector<Column>& resolved) const;
	// The rows matching `condition` (the text after the row id column, as
	// rows_values builds it) that hold a cell of `columns` too long to read.
	Result<std::set<std::uint64_t>> oversized_rows(const std::string& condition,
	                                               const std::vector<Column>& columns) const;
	Status load_result_columns();
	// The earlier dataset an open that ended before its session's copy left,
	// and the notice of a carry-over not shown yet.
	void recall_earlier_dataset();
	// Written before any project copy is set aside, and holding the earlier
	// project until its carry-over is saved: an opening ended anywhere
	// between finds the carry-over to do again here.
	static constexpr std::string_view kEarlierDatasetKey = "earlier_dataset";
	static constexpr std::string_view kUnshownNoticeKey = "unshown_notice";
	Status settle_base_revision(const std::string& digest);
	void describe_columns(std::uint64_t rows);
	Status migrate_projects_after_reimport();
	Status restore_project();
	// A column a type change converts, with the relation it is converted from.
	Result<std::pair<Column, std::string>> cast_source(std::string_view column) const;
	// Puts back a description and type counter after a failed change.
	Status restore_after_failure(DatasetInfo info, std::uint64_t type_revision, Error cause);
	Status set_aside_unreadable_database();
	class UnfinishedDatabase {
	public:
		UnfinishedDatabase() = default;
		UnfinishedDatabase(const UnfinishedDatabase&) = delete;
		UnfinishedDatabase& operator=(const UnfinishedDatabase&) = delete;
		~UnfinishedDatabase();
		// Removes `database` at destruction unless kept, when this opening
		// creates it; till its import is committed the opening's mark stands
		// beside it (`OpeningMark`), for a kill to leave.
		Status watch(const std::filesystem::path& database);
		// The import is committed: the database is complete.
		Status imported() { return mark_.remove(); }
		[[nodiscard]] Status keep();
		bool created() const { return created_; }

	private:
		std::filesystem::path database_;
		bool created_ = false;
		OpeningMark mark_;
	};
	// The project of an earlier version of the source, to carry over; `resumed`
	// when an earlier opening recorded it and ended before it was carried.
	struct EarlierProject {
		ProjectFile project;
		bool resumed = false;
	};
	// Project copies that cannot serve this dataset are renamed aside; the
	// notice says so, and the project of an earlier version of the source
	// is kept for carry_over_earlier_project. That project is recorded in
	// the database first (which this opening then keeps, `unfinished`), so
	// that nothing of it is lost once its copy no longer reads as current.
	Result<std::optional<EarlierProject>> keep_aside_projects(UnfinishedDatabase& unfinished);
	// Records a result column without rebuilding the views (restoring many
	// columns rebuilds once); false when it was registered already.
	Result<bool> register_result_column(Column column);
	// The saved view, column types, result columns of the enrichment
	// definitions and formula columns of an earlier version's project, where
	// they still fit the file's columns, become this dataset's project.
	Status carry_over_earlier_project(const ProjectFile& earlier);
	// The names of the earlier formulas left out, in their order: those that
	// no longer build (a column they read is gone) and those past the limit.
	struct DroppedFormulas {
		std::vector<std::string> missing_columns;
		std::vector<std::string> over_limit;
	};
	// The earlier formula columns that still build over this file's columns,
	// each over those kept before it, up to the limit; the others are dropped.
	Result<DroppedFormulas> carry_over_formulas(const std::vector<DerivedDefinition>& earlier);
	// The remote revision check: one HEAD, or one 4-byte read.
	Status check_remote_source() const;
	// Steps of the remote opening (store/remote_open.cpp).
	Status configure_remote_reads(const std::filesystem::path& extension_path);
	// `file`: the name the engine reads the remote file by (parquet_engine_file).
	Status create_remote_base_view(const std::string& file, const std::set<std::string>& text_columns);

	// The parts, each over the state it reads.
	SourceCheck source_check() const;
	ViewChain view_chain() const;
	DatasetProject dataset_project() const;
	ProjectSnapshot project_snapshot() const;
	// The turn of a project write made under the store's lock, after the
	// writes prepared before it.
	SaveLine::Place wait_for_earlier_saves() const;
	PageReader page_reader() const;
	AnalysisSampler sampler() const;
	DistributionReader distribution_reader() const;

	std::shared_ptr<db::Database> database_;
	std::unique_ptr<db::Connection> connection_;
	DatasetInfo info_;
	SourceSignature signature_;
	std::filesystem::path source_file_; // the canonical path as bytes
	// Held open for the store's life: a Parquet source is read in place.
	std::unique_ptr<SourceFile> source_handle_;
	std::shared_ptr<const remote::RemoteSource> remote_;
	std::vector<Column> source_columns_;
	std::vector<Column> result_columns_;
	std::vector<DerivedDefinition> derived_;
	std::uint64_t type_revision_ = 0;
	std::string row_id_column_;
	std::string base_revision_;
	std::filesystem::path database_path_;
	ProjectPaths project_paths_;
	mutable QueryCaches caches_;
	// Filled only while cast_column applies a change (see numeric_choices.hpp).
	mutable NumericChoices numeric_choices_;
	// Formulas already checked during this opening (see derived.hpp).
	mutable ValidatedFormulas validated_formulas_;
	// The source columns as narrow reads take them (see column_sources.hpp);
	// written by the chain's rebuilds, which the const view_chain() hands out.
	mutable ColumnSources column_sources_;
	std::vector<EarlierDataset> earlier_datasets_;
	// The sentences of this opening's carry-over of the earlier project.
	std::string carry_notice_;
};

// The file extension the opening dispatches on: lower-cased, or nullopt when
// the final component has none (hidden files and ".." have none).
std::optional<std::string> source_extension(const std::filesystem::path& path);

} // namespace murvanto::data
