#pragma once
// The run loop's fixed texts and the acceptance of one answer.
#include "common/error.hpp"
#include "enrichment/engine/call_phase.hpp"
#include "enrichment/engine/engine.hpp"

namespace murvanto::enrichment {

inline constexpr const char* kSourceChangedPause = "El origen cambió; cancela y revisa un plan nuevo";
inline constexpr const char* kWriteBackPause = "Resultado guardado; no se pudo actualizar la tabla. Reanuda para reintentar";
inline constexpr const char* kDefinitionDeleted = "Definición eliminada";
inline constexpr const char* kDefinitionChanged = "Definición modificada; crea un plan nuevo";
inline constexpr const char* kCallLimitReached = "Límite de llamadas alcanzado";
inline constexpr const char* kInputsMissing = "Faltan entradas o dependencias válidas; completa los requisitos";
inline constexpr const char* kAnswerDiscarded = "Respuesta descartada: cambió el origen, prompt o ejecución";
inline constexpr const char* kRunFinished = "La ejecución ya terminó";
inline constexpr const char* kOnlyPausedResumes = "Solo se puede reanudar una ejecución pausada";
// Why a paused run cannot be resumed over the dataset as it now is, and what
// the user can do instead.
inline constexpr const char* kResumeSourceChanged =
    "El archivo cambió durante la ejecución; vuelve a abrirlo y reanúdala allí para pedir solo las celdas "
    "desactualizadas.";
inline constexpr const char* kResumeSourceUnreadable =
    "No se puede reanudar porque no se pudo leer el archivo de origen; comprueba que sigue en su sitio y vuelve a "
    "intentarlo: ";
inline constexpr const char* kResumeDataChanged =
    "Los datos cambiaron desde que se planificó esta ejecución; cancélala y calcula un plan nuevo.";
// The largest answer kept: the compact JSON of a provider's whole answer, at
// the scale of the inputs a row may send. A larger one is that cell's error
// and is neither stored, recorded in the history nor written into the dataset.
inline constexpr size_t kMaxAnswerBytes = 64'000;
inline constexpr const char* kAnswerTooLarge = "La respuesta supera 64 KB y no se ha guardado";
inline constexpr int kRetryLimit = 3;
inline constexpr long kSleepStepNanoseconds = 500000000;

// A message the provider marked as worth retrying.
bool is_retryable(std::string_view message);

// Stores one worker's answer for its cell, `dispatched` being the cell exactly
// as written when it was dispatched (or records the answer as discarded), and
// writes an accepted value into the dataset. Called by the tick with the
// store lock released; `position` is the cell's place in the plan.
Status accept_answer(Engine& engine, const std::string& run_id, const Work& work, const Cell& dispatched,
                     const CallResult& result, size_t position);

} // namespace murvanto::enrichment
