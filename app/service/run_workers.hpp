#pragma once
// The worker that drives one run of a session's engine to its end (one per
// run id and session at a time), and the row scope of a run plan.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/service/service.hpp"
#include "common/error.hpp"
#include "data/records/types.hpp"

namespace murvanto::app {

inline constexpr std::size_t kScopePage = 10'000;
inline constexpr std::size_t kScopeCap = 100'000;
inline constexpr const char* kScopeTooLarge = "El alcance supera 100.000 filas. Aplica un filtro más preciso.";
inline constexpr const char* kWorkerNotStarted = "No se pudo iniciar la ejecución en segundo plano";

// Starts the run worker of `run_id` unless one lives already. The worker is
// a detached thread: nothing waits for it, so closing the application never
// waits for a run.
Status launch(std::shared_ptr<Session> session, std::string run_id);
// The worker's body: runs the engine's loop, and leaves the active-run set
// only once the run is no longer running, so a resume that raced the loop's
// end is picked up by this worker instead of being lost.
void run_worker(std::string run_id, std::shared_ptr<Session> session);
// For tests of a resume racing the end of a loop: when set, every run worker
// calls it with the run id right after the engine's loop returned, before it
// looks at the run's state again. Nothing sets it outside tests.
void set_loop_end_hook(std::function<void(const std::string& run_id)> hook);
// The row ids passing `filters` (all rows for none), in row order, at most 100,000.
Result<std::vector<std::string>> scope_rows(Session& session, const std::vector<data::Filter>& filters);

} // namespace murvanto::app
