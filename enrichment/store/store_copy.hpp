#pragma once
// Copying another dataset's job store into a new, empty one: what an edited
// source file's new dataset inherits from the dataset it was opened as before.
// The source store is only read; its rows are renamed to the new dataset's.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "enrichment/records/types.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/store/sqlite.hpp"

namespace murvanto::enrichment::job_store {

struct CopyCounts {
	std::size_t definitions = 0;
	std::size_t cells = 0;
	std::size_t history = 0;
	std::size_t jobs = 0;
	// Definitions left behind: their output column is now another column's.
	std::vector<std::string> skipped;
};

// A row identity of the old dataset ("<from><n>") as the same row of the new
// one ("<to><n>"); any other text is kept as it is.
std::string renamed_row(const std::string& row_id, std::string_view from, std::string_view to);

// Copies the definitions with their versions, the cells with their history,
// the jobs and the remembered pauses of the store at `from` into
// `connection`, in one transaction, renaming the rows of cell keys, history
// entries and plans. The store at `from` is opened only for reading and read
// as one snapshot. Nothing is copied (nullopt) when `connection` already
// holds definitions, cells or jobs: a store in use is never overwritten; nor
// when the store at `from` holds no definitions, cells, histories or jobs:
// such a store holds no work (a dataset whose opening ended before its own
// copy was made), and the work is to be found further back. Nor is anything
// copied from a store that lacks any of the tables (one whose making a
// process's end cut short): it never held work either.
// A definition whose output column is one of `taken_columns` (ASCII case
// ignored) is not copied: its result column could not be made, and the
// dataset could not be opened with it. Copied cells are not applied: their
// values are the old dataset's. The mark of a copy still to settle (the old
// dataset's `old_revisions` and the skipped definitions) is written in the
// same transaction; when the old store still held such a mark itself (its
// own copy never settled), its revisions and skipped definitions are kept
// in the new mark too. Cells and histories are copied in bulk by SQL.
Result<std::optional<CopyCounts>> copy_from(sqlite::Connection& connection, const std::filesystem::path& from,
                                            std::string_view from_prefix, std::string_view to_prefix,
                                            const std::vector<std::string>& taken_columns,
                                            const std::vector<std::string>& old_revisions);

} // namespace murvanto::enrichment::job_store
