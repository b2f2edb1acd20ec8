#pragma once
// The steps of a materialisation that touch the work database. They run in
// the query's own process (the query worker), where the operating system
// bounds the memory the engine can take; materialize_query only checks the
// request, starts that process and publishes the file it wrote.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/workspace/query.hpp"

namespace murvanto::data::workspace {

// The work database, the sources copied into it and, under the watchdog,
// the result table, refused past kMaxResultRows. `on_statement` is called
// just before the result statement starts. The database is closed on return.
Status build_result(const std::vector<Source>& sources, const std::string& normalized,
                    const std::filesystem::path& work_dir, const std::function<void()>& on_statement);

// The result table written as Parquet into the existing file `temp`, from a
// fresh instance of the work database with the default settings.
Status copy_result(const std::filesystem::path& work_dir, const std::filesystem::path& temp);

} // namespace murvanto::data::workspace
