/*
 * Reads a call's arguments, guards its single reply, words its failures and maps command names to
 * wrappers. The dispatcher copies the table into a map, wraps the shell's responder in an `Answer`
 * and gives it to the wrapper inside a `Call`. Copies of an `Answer` share one `State`, so the
 * wrapper, the pooled body and the cancel paths compete for the same flag. The argument readers
 * only return errors; the shell hears of one when the wrapper passes it to `fail_with`.
 */
#include "app/frame/commands.hpp"

#include <array>

#include "app/commands/export_commands.hpp"
#include "app/commands/plot_commands.hpp"
#include "app/commands/query_wrappers.hpp"
#include "common/json/depth.hpp"

namespace murvanto::app {

Answer::Answer(Responder respond, std::string unanswered)
    : state_(std::make_shared<State>()) {
	// Filled in before any copy of the `Answer` exists, so these writes need no lock.
	state_->respond = std::move(respond);
	state_->unanswered = std::move(unanswered);
}

void Answer::operator()(Reply reply) const {
	// The exchange tests and claims in one step: if a body finishes while its cancel runs, just
	// one of them sees false. The claim comes before the call, so a responder that throws is not
	// called again.
	if (state_->done.exchange(true)) return;
	state_->respond(std::move(reply));
}

// True once an answer is claimed, which can be shortly before the responder has returned.
bool Answer::answered() const { return state_->done.load(); }

Answer::State::~State() {
	// An empty responder is skipped, since calling an empty `std::function` throws.
	if (!done.exchange(true) && respond) {
		// An exception leaving a destructor would terminate the process.
		try {
			respond(std::unexpected(unanswered));
		} catch (...) {
			// The responder is the shell's; nothing is left to tell.
		}
	}
}

Result<std::string> Call::text(std::string_view key) const {
	auto taken = wire::take_required(command_, key, payload_);
	// A failed take and a failed decode give the same kind of message, naming the key and the
	// command.
	if (!taken) return fail(wire::invalid_args(key, command_, taken.error()));
	auto decoded = wire::read(**taken, json::text());
	if (!decoded) return fail(wire::invalid_args(key, command_, decoded.error()));
	return std::move(*decoded);
}

Result<std::optional<std::string>> Call::optional_text(std::string_view key) const {
	auto taken = wire::take_optional(command_, key, payload_);
	if (!taken) return fail(wire::invalid_args(key, command_, taken.error()));
	// A null pointer means no value to decode: this is success with an empty optional, and must be
	// tested before `**taken`.
	if (*taken == nullptr) return std::optional<std::string>();
	auto decoded = wire::read(**taken, json::text());
	if (!decoded) return fail(wire::invalid_args(key, command_, decoded.error()));
	return std::optional<std::string>(std::move(*decoded));
}

Result<Json> Call::value(std::string_view key) const {
	auto taken = wire::take_required(command_, key, payload_);
	if (!taken) return fail(wire::invalid_args(key, command_, taken.error()));
	// Returns a copy, so `payload_` stays whole and the key can be read again.
	return **taken;
}

std::string Call::body_failed(std::uint64_t task, std::string_view what) {
	std::string out = "command task " + std::to_string(task) + " failed";
	// Task 7 with "disk full" gives "command task 7 failed: disk full"; with an empty `what`, as
	// for a non-standard exception, it ends at "failed".
	if (!what.empty()) {
		out += ": ";
		out += what;
	}
	return out;
}

std::string Call::body_cancelled(std::uint64_t task) {
	return "command task " + std::to_string(task) + " was cancelled";
}

// Used when the writer throws after the body has succeeded, so whatever the body changed stays
// changed.
std::string Call::result_unwritable(std::string_view command, std::string_view what) {
	return "the result of command " + std::string(command) + " could not be written as JSON: " + std::string(what);
}

// Sent for a name whose table entry has a null handler; an unknown name makes `dispatch` return
// false instead.
std::string not_served_message(std::string_view command) {
	return "El comando " + std::string(command) + " aún no está disponible en esta versión de Murvanto";
}

std::string payload_too_deep_message(std::string_view command) {
	return "Los argumentos del comando " + std::string(command) + " están anidados a más de " +
	       std::to_string(kMaxJsonDepth) + " niveles; no se procesaron.";
}

std::span<const CommandEntry> command_table() {
	// Static, so the returned span stays valid. Keep the size equal to the rows: one row too many
	// does not compile, while a missing one leaves an entry with an empty name and a null handler.
	// Of two rows with one name, the dispatcher's `emplace` keeps the first.
	static constexpr std::array<CommandEntry, 44> kTable = {{
	    {"get_cell_history", &commands::get_cell_history},
	    {"list_runs", &commands::list_runs},
	    {"cancel_run", &commands::cancel_run},
	    {"resume_run", &commands::resume_run},
	    {"pause_run", &commands::pause_run},
	    {"get_run_status", &commands::get_run_status},
	    {"start_run", &commands::start_run},
	    {"plan_run", &commands::plan_run},
	    {"remove_provider_key", &commands::remove_provider_key},
	    {"check_provider_key_access", &commands::check_provider_key_access},
	    {"has_provider_key", &commands::has_provider_key},
	    {"export_plot", &commands::export_plot},
	    {"query_plot", &commands::query_plot},
	    {"open_external_url", &commands::open_external_url},
	    {"suggest_workspace_query", &commands::suggest_workspace_query},
	    {"create_query_dataset", &commands::create_query_dataset},
	    {"import_dataset_url", &commands::import_dataset_url},
	    {"get_cells", &commands::get_cells},
	    {"save_provider_key", &commands::save_provider_key},
	    {"delete_enrichment", &commands::delete_enrichment},
	    {"save_enrichment", &commands::save_enrichment},
	    {"list_enrichments", &commands::list_enrichments},
	    {"export_dataset", &commands::export_dataset},
	    {"save_view", &commands::save_view},
	    {"load_view", &commands::load_view},
	    {"get_distributions", &commands::get_distributions},
	    {"query_page", &commands::query_page},
	    {"get_last_source", &commands::get_last_source},
	    {"get_dataset", &commands::get_dataset},
	    {"list_sheets", &commands::list_sheets},
	    {"dataset_storage", &commands::dataset_storage},
	    {"open_dataset", &commands::open_dataset},
	    {"remember_source_access", &commands::remember_source_access},
	    {"reveal_dataset_source", &commands::reveal_dataset_source},
	    {"analysis_models", &commands::analysis_models},
	    {"analysis_filter", &commands::analysis_filter},
	    {"analysis_classify", &commands::analysis_classify},
	    {"analysis_cast", &commands::analysis_cast},
	    {"analysis_preview_cast", &commands::analysis_preview_cast},
	    {"create_derived_column", &commands::create_derived_column},
	    {"preview_derived_column", &commands::preview_derived_column},
	    {"suggest_column", &commands::suggest_column},
	    {"preview_enrichment", &commands::preview_enrichment},
	    {"suggest_enrichment", &commands::suggest_enrichment},
	}};
	return kTable;
}

} // namespace murvanto::app
