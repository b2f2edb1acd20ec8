#pragma once
// The steps of a materialisation that touch the work database. They run in
// the query's own process (the query worker), where the operating system
// bounds the memory the engine can take; materialize_query only checks the
// request, starts that process and publishes the file it wrote.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/workspace/query.hpp"

namespace murvanto::data::workspace {

// The work database, the sources copied into it and, under the watchdog,
// the result table, refused past kMaxResultRows, its statement interrupted
// after `timeout`. `on_statement` is called just before the result
// statement starts. The database is closed on return.
Status build_result(const std::vector<Source>& sources, const std::string& normalized,
                    const std::filesystem::path& work_dir, std::chrono::milliseconds timeout,
                    const std::function<void()>& on_statement);

// The engine's answer to a query past the memory limit is a page of advice
// on its own settings, which the user cannot change; they get one sentence.
Status plain_memory_failure(Status status, const db::Connection& connection);

// The statement that builds the result table from the normalised query.
std::string result_statement(const std::string& normalized);

// The positions in `tables` of those the query reads (see tables_read), in a
// database of its own in `work_dir`/"check" that holds, of the sources, only
// empty tables of the schemas the query names.
Result<std::vector<std::size_t>> find_reads(const std::vector<Table>& tables, const std::string& normalized,
                                            const std::filesystem::path& work_dir);

// CREATE TABLE of `table`'s alias with its columns and no row. Also used in
// this process, by the validation of a proposed query.
Status declare_empty_table(db::Connection& connection, const Table& table);

// The result table written as Parquet into the existing file `temp`, from a
// fresh instance of the work database with the default settings.
Status copy_result(const std::filesystem::path& work_dir, const std::filesystem::path& temp);

} // namespace murvanto::data::workspace
