// The opening of a remote Parquet file read in place: probe and pin, the
// cache database as for a local file, the engine's reads pointed at the
// pinned revision, the view over the remote file, then the project.
#include <system_error>

#include "common/text.hpp"
#include "data/db/remote_files.hpp"
#include "data/remote/engine_reads.hpp"
#include "data/remote/remote_source.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/sources/import.hpp"
#include "data/sources/meta.hpp"
#include "data/sources/parquet_columns.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"

namespace murvanto::data {
namespace fs = std::filesystem;

namespace {

using plots::quote_identifier;
using plots::quote_literal;

// The engine's reads of the file: one retry, 15 seconds each.
const remote::EngineHttpSettings kEngineHttp{1, std::chrono::seconds(15)};

} // namespace

Result<std::unique_ptr<DataStore>> DataStore::open_remote_parquet_with_progress(std::string_view url,
                                                                                const fs::path& storage_dir,
                                                                                const fs::path& extension_path,
                                                                                const OpenProgress& progress) {
	progress("inspect");
	MV_ASSIGN_OR_RETURN(remote::RemoteProbe probed, remote::probe(url));

	// Declared before the store, so it runs after the store has closed its database.
	UnfinishedDatabase unfinished;
	std::unique_ptr<DataStore> store(new DataStore());
	store->signature_.path = probed.requested_url;
	store->signature_.bytes = probed.source.size;
	store->signature_.modified_ns = 0;
	store->signature_.sample_hash = probed.footer_digest;
	store->signature_.remote = probed.source.identity;
	const std::string digest = store->signature_.digest();
	const std::string id = dataset_id_for(digest);
	store->row_id_column_ = row_id_column_for(digest);
	store->remote_ = std::make_shared<const remote::RemoteSource>(std::move(probed.source));
	const std::string& resolved = store->remote_->identity.resolved_url;

	std::error_code ec;
	fs::create_directories(storage_dir, ec);
	if (ec) return fail(Error::from_errno(ec.value()));
	store->database_path_ = storage_dir / (id + ".duckdb");
	// One project file stands for both the beside-source and the storage copy.
	store->project_paths_.beside_source = storage_dir / (id + ".remote.murvanto.json");
	store->project_paths_.storage = store->project_paths_.beside_source;
	store->project_paths_.pending = storage_dir / (id + ".pending.murvanto.json");
	MV_RETURN_IF_ERROR(unfinished.watch(store->database_path_));
	MV_RETURN_IF_ERROR(store->open_database(storage_dir / (id + ".spill")));
	// A read of DuckDB's own that meets a replaced file says so in the
	// store's words, as the source check would.
	store->connection_->set_message_filter([changed = Error::source_changed().text()](std::string_view message) {
		return message.find(changed) != std::string_view::npos ? changed : std::string(message);
	});
	MV_RETURN_IF_ERROR(store->configure_remote_reads(extension_path));

	db::Connection& conn = *store->connection_;
	const std::string shown = remote::display_name(probed.requested_url);
	MV_ASSIGN_OR_RETURN(auto footer_reads, remote::engine_reads(*store->remote_, kEngineHttp));
	MV_ASSIGN_OR_RETURN(const std::string file, parquet_engine_file(*store->database_, std::move(footer_reads),
	                                                                probed.footer_block, resolved, shown));
	MV_RETURN_IF_ERROR(check_parquet_codecs(conn, file, shown));
	auto text_columns = parquet_text_columns(conn, file);
	auto described = text_columns ? data::describe_columns(conn, parquet_probe_relation(file, *text_columns))
	                              : Result<std::vector<Column>>(fail(text_columns.error()));
	if (!described) {
		// A damaged or encrypted footer, in a sentence naming the file.
		auto plain = file_message(described.error().text(), shown);
		if (plain) return fail(Error(described.error().kind, std::move(*plain)));
		return fail(std::move(described).error());
	}
	store->source_columns_ = std::move(*described);
	MV_RETURN_IF_ERROR(data::check_parquet_width(store->source_columns_));
	if (remote::conflicts_with_row_identity(store->source_columns_, store->row_id_column_))
		return fail(kReservedRowIdentity);
	MV_ASSIGN_OR_RETURN(db::QueryResult stored,
	                    conn.query("INSERT OR REPLACE INTO mv_meta VALUES ('source_columns',?)",
	                               {db::Value(to_json(store->source_columns_))}));
	(void)stored;
	// INT96 time stamps past the engine's range are found as for a local
	// file, once: the scan reads those columns' pages, and the next openings
	// of this revision find its result in the cache database.
	MV_RETURN_IF_ERROR(keep_values_past_range_once(conn, [&]() -> Result<std::vector<ValuesPastRange>> {
		MV_ASSIGN_OR_RETURN(auto reads, remote::engine_reads(*store->remote_, kEngineHttp));
		return int96_past_range(std::move(reads), probed.footer_block);
	}));
	if (auto notice = store::get_meta(conn, store::kImportNoticeKey)) store->add_notice(*notice);
	MV_RETURN_IF_ERROR(store->create_remote_base_view(file, *text_columns));
	MV_ASSIGN_OR_RETURN(db::QueryResult metadata,
	                    conn.query("SELECT num_rows FROM parquet_file_metadata(" + quote_literal(file) + ")"));
	auto rows = metadata.scalar().as_uint64();
	if (!rows) return fail(Error::database("row count returned no number"));

	progress("prepare");
	MV_RETURN_IF_ERROR(store->load_result_columns());
	store->base_revision_ = digest;
	store->info_.id = id;
	store->info_.name = remote::display_name(probed.requested_url);
	store->info_.source_path = probed.requested_url;
	store->describe_columns(*rows);
	MV_ASSIGN_OR_RETURN(std::vector<Column> derived_columns, store->rebuild_views());
	(void)derived_columns;
	MV_RETURN_IF_ERROR(store->restore_project());
	MV_RETURN_IF_ERROR(store->check_source());
	MV_RETURN_IF_ERROR(unfinished.keep());
	return store;
}

Status DataStore::configure_remote_reads(const fs::path& extension_path) {
	MV_ASSIGN_OR_RETURN(const bool httpfs, remote::load_httpfs(*connection_, extension_path));
	const remote::RemoteSource& source = *remote_;
	if (httpfs) {
		MV_RETURN_IF_ERROR(connection_->execute(
		    "SET force_download=false; SET force_download_threshold=0; SET disable_parquet_prefetching=false; "
		    "SET enable_http_metadata_cache=false; SET enable_http_logging=false; SET http_retries=1; "
		    "SET http_timeout=15;"));
		return connection_->execute("CREATE SECRET mv_remote_revision (TYPE http, SCOPE " +
		                            quote_literal(source.identity.resolved_url) +
		                            ", EXTRA_HTTP_HEADERS MAP {'If-Match':" + quote_literal(source.identity.etag) +
		                            ",'Accept-Encoding':'identity'})");
	}
	// Without httpfs the same settings hold for our own reads: one retry,
	// 15 seconds, the pinned tag and identity encoding on every request.
	MV_ASSIGN_OR_RETURN(auto reads, remote::engine_reads(source, kEngineHttp));
	return db::register_remote_files(*database_, std::move(reads));
}

Status DataStore::create_remote_base_view(const std::string& file, const std::set<std::string>& text_columns) {
	MV_ASSIGN_OR_RETURN(const std::set<std::string> emptied, columns_with_values_past_range(*connection_));
	return connection_->execute(parquet_base_view(file, row_id_column_, source_columns_, text_columns, emptied));
}

} // namespace murvanto::data
