#pragma once
// The project document kept beside each data file (or in the application's
// storage when that directory cannot be written): the user-made state of one
// exact source version. Its reading and writing rules live here; the choice
// between the copies and the saving live in DatasetProject (dataset_project.hpp).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "data/sources/source_signature.hpp"
#include "data/records/types.hpp"

namespace murvanto::data {

inline constexpr std::uint32_t kProjectFormatVersion = 1;
// The most saved formula columns and enrichment result columns an opening
// recreates; a project holding more is not used.
inline constexpr std::size_t kMaxSavedDerived = 128;
inline constexpr std::size_t kMaxSavedResults = 1000;
inline constexpr std::string_view kTooManySavedColumns = "Demasiadas columnas guardadas.";

struct ProjectFile {
	std::uint32_t format_version = kProjectFormatVersion;
	std::string dataset_id;
	SourceSignature source;
	std::vector<Column> columns;     // source columns as imported
	Json view;                       // null when absent
	Json enrichments;                // null when absent
	unsigned __int128 saved_at_ns = 0;
	std::map<std::string, VariableKind> column_types;
	std::uint64_t type_revision = 0;
	std::vector<DerivedDefinition> derived_columns;
	std::vector<Column> result_columns;

	bool operator==(const ProjectFile&) const = default;
};

// What a save wrote and where.
struct ProjectSave {
	std::string path;
	bool beside_source = false;
	std::optional<std::string> warning;
	bool operator==(const ProjectSave&) const = default;
};

OrderedJson to_value(const ProjectSave& save);

// The document as a value tree whose objects all have their keys in byte order.
Result<Json> project_to_value(const ProjectFile& project);
// Reads a project document from its text: unknown keys ignored, a repeated key
// refused except inside columnTypes, view and enrichments (the last one wins).
Result<ProjectFile> project_from_json(std::string_view text);

// Writes one JSON value pretty-printed (two spaces, sorted keys, final newline)
// through an owner-only temporary file that replaces `path`.
Status write_json_atomic(const std::filesystem::path& path, const Json& value);

// The whole text of a project file; failures are Io errors.
Result<std::string> read_project_text(const std::filesystem::path& path);
// The refusal of a project file nested past the JSON depth bound, naming it.
std::string project_too_deep_message(const std::filesystem::path& path);

// The compact text of one derived definition (keys id, name, expression).
void append_derived_definition(std::string& out, const DerivedDefinition& definition);
std::string derived_definitions_text(const std::vector<DerivedDefinition>& definitions);

// The file name of the project beside a source: the source file name, then
// ".sheet-" and the SHA-256 hex of the sheet for a workbook sheet, then
// ".murvanto.json".
std::filesystem::path beside_source_project_path(const std::filesystem::path& source,
                                                 const std::optional<std::string>& sheet);

} // namespace murvanto::data
