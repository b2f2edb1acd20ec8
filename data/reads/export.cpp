#include "data/reads/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/atomic_file.hpp"
#include "common/text.hpp"
#include "data/db/database.hpp"
#include "data/sql/clauses.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;

// Flushes the file by name: the database wrote it through its own descriptor.
Status sync_path(const fs::path& path) {
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return fail(Error::from_errno(errno));
	const bool synced = ::fsync(fd) == 0;
	const int err = errno;
	::close(fd);
	if (!synced) return fail(Error::from_errno(err));
	return {};
}

// Makes the new directory entry durable as well as the file's bytes.
void sync_directory(const fs::path& dir) {
	const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) return;
	(void)::fsync(fd);
	::close(fd);
}

} // namespace

std::string_view export_copy_options(ExportFormat format) {
	switch (format) {
	case ExportFormat::Csv: return "FORMAT CSV, HEADER TRUE";
	case ExportFormat::Parquet: return "FORMAT PARQUET, COMPRESSION ZSTD";
	}
	return "FORMAT CSV, HEADER TRUE";
}

Result<std::string> DataStore::export_dataset(const ExportRequest& request) const {
	MV_RETURN_IF_ERROR(check_source());
	MV_ASSIGN_OR_RETURN(std::vector<Column> columns, data::resolve_columns(info_.columns, request.columns));
	if (columns.empty()) return fail("Choose at least one export column.");

	if (request.path.find('\0') != std::string::npos) return fail(Error::io("file name contained an unexpected NUL byte"));
	const fs::path destination(request.path);
	// A dangling link counts as taken too: the final move would refuse it.
	struct stat st {};
	if (::lstat(destination.c_str(), &st) == 0) return fail("Export destination already exists; choose a new path");

	MV_ASSIGN_OR_RETURN(const std::string where, data::where_clause(info_.columns, request.filters));
	MV_ASSIGN_OR_RETURN(const std::string order, data::order_by_clause(info_.columns, request.sorting, row_id_column_));

	// Beside the destination, so that the final move stays on one volume.
	const fs::path directory = destination.parent_path();
	// An exported file gets the permissions of any new file of the user.
	MV_ASSIGN_OR_RETURN(TempFile temp, TempFile::create_in(directory, 0666));

	std::string list;
	for (size_t i = 0; i < columns.size(); ++i) {
		if (i) list += ",";
		list += plots::quote_identifier(columns[i].id);
	}
	// The database writes straight into the file created above: left to
	// itself it would write a sibling "tmp_" file (the target exists) and
	// leave it behind when the statement fails.
	const std::string copy = "COPY (SELECT " + list + " FROM mv_data WHERE " + where + " ORDER BY " + order +
	                         ") TO " + plots::quote_literal(temp.path().native()) + " (" +
	                         std::string(export_copy_options(request.format)) + ", USE_TMP_FILE FALSE";
	Status written = connection_->execute(copy + ")");
	if (!written && request.format == ExportFormat::Parquet &&
	    connection_->last_failure() == db::FailureKind::OutOfMemory) {
		// Too many text columns for the writer's usual dictionary pages; the
		// statement writes the file again from its start.
		written = connection_->execute(copy + ", " + std::string(kSmallDictionaryPages) + ")");
	}
	if (!written && connection_->last_failure() == db::FailureKind::OutOfMemory) {
		// The engine's own text is a page of advice on settings the user cannot change.
		return fail(std::string(kExportNeedsMemory));
	}
	MV_RETURN_IF_ERROR(written);
	MV_RETURN_IF_ERROR(sync_path(temp.path()));
	MV_RETURN_IF_ERROR(temp.persist_no_replace(destination));
	sync_directory(directory);
	return utf8_lossy(destination.native());
}

} // namespace murvanto::data
