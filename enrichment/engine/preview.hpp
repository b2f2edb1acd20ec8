#pragma once
// Trying a definition, saved or not, on a few rows: one provider call per
// row, all at once, with the store lock released; nothing is stored and
// nothing reaches the dataset.
#include <cstddef>
#include <string>
#include <vector>

#include "enrichment/records/preview.hpp"

namespace murvanto::enrichment {

inline constexpr std::size_t kMaxPreviewRows = 3;
inline constexpr std::size_t kMaxPreviewInputColumns = 128;
inline constexpr std::size_t kMaxPreviewInputBytes = 64'000;
inline constexpr const char* kTooManyPreviewRows = "La vista previa admite como máximo 3 filas.";
inline constexpr const char* kTooManyPreviewInputs = "Selecciona como máximo 128 columnas de entrada.";
inline constexpr const char* kPreviewInputsTooLarge = "Las entradas superan 64 KB. Selecciona menos columnas.";
inline constexpr const char* kPreviewInputsChanged = "Las entradas cambiaron durante la prueba. Repite la vista previa.";

// A stable sort of the rows by the position of their id in `requested`.
void preview_row_order(std::vector<PreviewRow>& rows, const std::vector<std::string>& requested);

} // namespace murvanto::enrichment
