#pragma once
// The bodies of the formula-column and type-change commands. Each runs on a
// blocking worker; the wrappers (column_wrappers.cpp) have decoded the
// request and found the session.
#include "app/service/service.hpp"
#include "app/wire/wire_columns.hpp"
#include "app/wire/wire_dataset.hpp"
#include "common/error.hpp"
#include "data/store/column_changes.hpp"

namespace murvanto::app::columns {

inline constexpr std::string_view kRunsLive = "Espera a que terminen las solicitudes de enriquecimiento en curso.";
inline constexpr std::string_view kRunsWaiting = "Pausa los enriquecimientos antes de cambiar un tipo.";
inline constexpr std::string_view kPreviewFirst = "Primero previsualiza la conversión.";

Result<data::DerivedPreview> preview_derived_column(Session& session,
                                                    const wire::derived_columns::PreviewEnvelope& request);
Result<data::DerivedColumnResult> create_derived_column(Session& session, const wire::CreateEnvelope& request);
// A preview may run at any time, enrichment runs or not.
Result<data::CastPreview> analysis_preview_cast(Session& session, const wire::CastRequest& request);
// Refused while a run worker is live or a run is queued or running. Lock
// order: the live-run set (held throughout), the engine's store (only to read
// the runs), the dataset store.
Result<data::CastResult> analysis_cast(Session& session, const wire::CastRequest& request);

} // namespace murvanto::app::columns
