#pragma once
// A failure to write in the application's data folder (its disk full, or the
// folder not writable), said as what it is: the system's and the engine's
// own texts name internal paths (a dataset's database, a query's copies) the
// user never chose and cannot act on.
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace murvanto::app::data_folder {

inline constexpr std::string_view kNotWritable =
    "No se puede escribir en la carpeta donde Murvanto guarda sus datos y los resultados de las consultas.";
// An opening whose dataset database finds no room in the data folder.
inline constexpr std::string_view kNoRoomToOpen =
    "No queda espacio en el disco donde Murvanto guarda sus datos. Libera espacio y vuelve a abrir el archivo.";

// `error` as `no_room` when it says the disk is full or over quota, as
// kNotWritable when it says a write was refused and one of `folders` (those
// written in, or made when missing) cannot be written; otherwise unchanged.
Error in_plain_words(Error error, std::string_view no_room, const std::vector<std::filesystem::path>& folders);

} // namespace murvanto::app::data_folder
