#pragma once
// The chart commands: the chart query over a session's dataset, and the
// export of a chart the front-end drew (SVG, PNG or CSV bytes), published
// like a dataset export: complete or not at all, never over an existing file.
#include <cstddef>
#include <string>
#include <string_view>

#include "app/wire/wire_plot.hpp"
#include "common/error.hpp"

namespace murvanto::app {

class Call;

namespace plot_commands {

inline constexpr std::size_t kMaxContentBytes = 70'000'000;
inline constexpr std::size_t kMaxFileBytes = 50'000'000;
inline constexpr std::string_view kTooLarge = "El gráfico supera el tamaño máximo de exportación.";
inline constexpr std::string_view kWrongEncoding = "La codificación no corresponde al formato del gráfico.";
inline constexpr std::string_view kBadPng = "La imagen PNG no es válida";

// The bytes of the file to write, or the message refusing the request.
Result<std::string> export_bytes(const wire::ExportPlot& request);

} // namespace plot_commands

namespace commands {
void query_plot(Call call);
void export_plot(Call call);
} // namespace commands

} // namespace murvanto::app
