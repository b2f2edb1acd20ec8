#pragma once
// Query datasets: one SQL query over open datasets becomes a dataset of its
// own. Each source is exported as it stands to a scratch folder, the query
// runs over those copies in a locked-down work database, and the result file
// (with "query.json" describing how it was made) is opened like any Parquet
// file. The query assistant proposes such queries (workspace_planner.hpp).
#include <filesystem>
#include <string>
#include <string_view>

#include "app/commands/data_folder_errors.hpp"
#include "app/service/service.hpp"
#include "app/wire/wire_query.hpp"
#include "common/error.hpp"
#include "data/store/dataset_info.hpp"

namespace murvanto::app::workspace_commands {

inline constexpr std::string_view kResultsFolder = "query-results";
inline constexpr std::string_view kScratchFolder = "scratch";
inline constexpr std::string_view kDescriptionFile = "query.json";
inline constexpr std::string_view kBadResultName =
    "Escribe un nombre de resultado de hasta 120 caracteres, sin separadores de ruta.";
inline constexpr std::size_t kMaxNameBytes = 120;
// A query whose copies, work database or result find no room, or no right
// to write, in the application's data folder.
inline constexpr std::string_view kNoRoom =
    "No queda espacio en el disco donde Murvanto guarda sus datos. Libera espacio y vuelve a ejecutar la consulta.";
using data_folder::kNotWritable;

// No control character (below 32, 127 to 159) and none of "/", "\" and ":".
bool plain_name_characters(std::string_view name);

// The body of `create_query_dataset`: the opened result's description.
Result<data::DatasetInfo> create_result(AppService& service, const QueryRequest& request);

} // namespace murvanto::app::workspace_commands
