#pragma once
// Writing a dataset export to a path the user chose. The file is written whole
// into a private staging folder, flushed, and only then published under the
// chosen name, never replacing anything: the destination receives a complete
// file or nothing.
#include <filesystem>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "data/reads/export.hpp"
#include "data/store/store.hpp"

namespace murvanto::app {

class Call;

namespace file_export {

inline constexpr std::string_view kDestinationTaken =
    "El destino ya existe. Elige un nombre nuevo para conservar el archivo original.";
inline constexpr std::string_view kNotRegular = "La exportación no produjo un archivo regular.";
inline constexpr std::string_view kBadDestination = "Ruta de exportación no válida.";
inline constexpr std::string_view kNoVolumeStaging =
    "El sistema no pudo preparar un espacio temporal para exportar en ese volumen.";
inline constexpr std::string_view kStagedName = "completed-export";

// Writes the file at the given path (which does not exist yet).
using Writer = std::function<Status(const std::filesystem::path& staged)>;

// The path the user chose, refused when it is not absolute or names no file.
Result<std::filesystem::path> destination_path(std::string_view path);

// The system calls of a publication (each 0 or -1 with errno set), apart so
// that a test can play a file system that refuses one of them.
int system_link(const char* from, const char* to);
int system_rename_no_replace(const char* from, const char* to);
struct PublishSteps {
	int (*link)(const char* from, const char* to) = system_link;
	int (*rename_no_replace)(const char* from, const char* to) = system_rename_no_replace;
};

// Puts the flushed file `staged` under `destination` without ever replacing an
// entry: a hard link (then the staging name goes); where the file system has
// no hard links, a rename that refuses a taken name; where that is refused
// too, an exclusive create and a copy. 0, or the error number (EEXIST for a
// taken name, EXDEV when the two lie on different volumes).
int publish_no_replace(const std::filesystem::path& staged, const std::filesystem::path& destination,
                       const PublishSteps& steps = {});

// The whole procedure: check the destination, stage in `projects_dir`, write
// through `writer`, flush, publish without replacing. Answers the destination.
Result<std::string> publish(const std::filesystem::path& projects_dir, const std::filesystem::path& destination,
                            const Writer& writer, const PublishSteps& steps = {});

// A dataset export through the store, published as above.
Result<std::string> dataset(const std::filesystem::path& projects_dir, const data::DataStore& store,
                            const data::ExportRequest& request);

// A fresh owner-only folder on the destination's volume (beside it), for when
// the staging folder lies on another volume. The caller removes it.
Result<std::filesystem::path> volume_staging_directory(const std::filesystem::path& destination);

// The message of a failed publication, from the system's error number.
std::string publication_error(int error_number);

} // namespace file_export

namespace commands {
void export_dataset(Call call);
} // namespace commands

} // namespace murvanto::app
