#pragma once
// Showing a dataset's source file in the desktop's file manager.
#include <string>

#include "common/error.hpp"

namespace murvanto::app::source_file {

inline constexpr std::string_view kSourceMissing =
    "No se encuentra el archivo original. Puede haberse movido o eliminado.";
inline constexpr std::string_view kCannotStart = "No se pudo abrir el gestor de archivos: ";
inline constexpr std::string_view kNotShown = "El gestor de archivos no pudo mostrar la ubicación del archivo.";

// Shows the file at `path` (symbolic links followed to check it) selected in
// a file manager window; with no file manager on the session bus, opens its
// folder with the opener instead.
Status reveal_source(const std::string& path);

} // namespace murvanto::app::source_file
