#pragma once
// The source import: turns one local file into the relation the view chain
// starts from (mv_source, or the Parquet file read in place) and works out the
// source columns with their types and kinds. It runs inside the opening's
// transaction, so a failure leaves nothing behind once that rolls back.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/sources/source_signature.hpp"
#include "data/records/types.hpp"

namespace murvanto::data {

struct ImportInput {
	std::string extension;           // "csv", "xlsx", "parquet" or "sav"
	std::filesystem::path path;      // canonical path of the source
	std::string engine_path;         // the name DuckDB and the readers open it by (SourceFile)
	db::Connection* connection = nullptr; // with the transaction open
	db::Database* database = nullptr;     // the connection's, where a file read in place may be served
	std::optional<std::string> sheet;
	bool replace_existing = false;   // a CSV imported again: drop the old copy first
	std::string row_id_column;
	SourceSignature signature;
	std::optional<std::string> previous_source_columns;
	// Where a CSV that is not UTF-8 is rewritten for the import (the dataset's
	// storage folder); none, and such a file is refused.
	std::filesystem::path scratch_folder;
};

inline constexpr const char* kReservedRowIdentity = "Source column conflicts with reserved row identity";

Result<std::vector<Column>> import_source(const ImportInput& input);

// Whether `error` is import_source's refusal of an import that outgrew the
// dataset's memory limit.
bool import_outgrew_memory(const Error& error);

// Refuses a Parquet file wider than the dataset's views can be bound for.
Status check_parquet_width(const std::vector<Column>& columns);

// The type probe: DESCRIBE over the probe source, kinds by type, and the
// refinement of text columns by a look at their first 10,000 values.
Result<std::vector<Column>> describe_columns(db::Connection& conn, std::string_view probe_source);

// Creates `table` as a copy of `source_expression` with `row_id_column` first,
// numbered from 0 in the order the rows are read.
Status copy_with_row_ids(db::Connection& conn, std::string_view table, std::string_view row_id_column,
                         std::string_view source_expression);

// Sources of this many columns and more are copied in two steps, their rows
// first into a table of their own (`table` + "_rows", gone once the copy is
// made), then numbered from there: the same table, where the one statement
// would outgrow the dataset's memory limit.
inline constexpr std::size_t kStagedCopyColumns = 4096;

// The copy, given the names of the columns `source_expression` yields;
// `staged_from` the number of columns from which it is made in two steps.
Status copy_with_row_ids(db::Connection& conn, std::string_view table, std::string_view row_id_column,
                         std::string_view source_expression, const std::vector<std::string>& source_columns,
                         std::size_t staged_from = kStagedCopyColumns);

} // namespace murvanto::data
