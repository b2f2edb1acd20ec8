#pragma once
// The wrapper frame every command shares: take the arguments by key, run a
// short prologue (a session lookup) on the call's task, hand the body to the
// blocking pool, and answer exactly once with the result's JSON or one
// message. Each command's wrapper is a `Handler` in the command table.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/frame/front_door.hpp"
#include "app/frame/runtime.hpp"
#include "app/service/service.hpp"
#include "app/wire/wire.hpp"
#include "common/error.hpp"
#include "common/json/text.hpp"

namespace murvanto::app {

// Answers a call once: later answers are dropped, and a call whose every copy
// of the answer goes away unanswered is answered with `unanswered`.
class Answer {
public:
	Answer(Responder respond, std::string unanswered);
	void operator()(Reply reply) const;
	bool answered() const;

private:
	struct State {
		Responder respond;
		std::string unanswered;
		std::atomic<bool> done{false};
		~State();
	};
	std::shared_ptr<State> state_;
};

// What a wrapper may reach besides its call.
struct CommandContext {
	std::shared_ptr<AppService> service;
	std::shared_ptr<EventSink> events; // the application handle of the commands that send progress
	Runtime* runtime = nullptr;
};


class Call {
public:
	Call(std::string command, Json payload, Answer answer, const CommandContext& context)
	    : command_(std::move(command)), payload_(std::move(payload)), answer_(std::move(answer)),
	      context_(&context) {}

	const std::string& command() const { return command_; }
	const CommandContext& context() const { return *context_; }
	const std::shared_ptr<AppService>& service() const { return context_->service; }

	// Argument kinds. Every failure is already the invalid-arguments message.
	Result<std::string> text(std::string_view key) const;
	Result<std::optional<std::string>> optional_text(std::string_view key) const;
	// Any JSON value, null included.
	Result<Json> value(std::string_view key) const;
	// A record read by `reader` (wire::Decoded<T> from a JSON value).
	template <class T, class F>
	Result<T> record(std::string_view key, F&& reader) const {
		auto taken = wire::take_required(command_, key, payload_);
		if (!taken) return fail(wire::invalid_args(key, command_, taken.error()));
		auto decoded = reader(**taken);
		if (!decoded) return fail(wire::invalid_args(key, command_, decoded.error()));
		return std::move(*decoded);
	}

	// Prologues: the session of a dataset or of a plan or run, looked up on
	// the call's task before the body is handed over.
	Result<std::shared_ptr<Session>> session(const std::string& dataset_id) const {
		return context_->service->session(dataset_id);
	}
	Result<std::shared_ptr<Session>> plan_session(const std::string& plan_id) const {
		return context_->service->plan_session(plan_id);
	}

	// Ends the call with a message (a failed decoding or prologue).
	void fail_with(const Error& error) { answer_(std::unexpected(error.message)); }

	// Hands `body` (() -> Result<T>) to the blocking pool; `writer`
	// (T -> OrderedJson) turns its result into the answer.
	template <class Body, class Writer>
	void run_body(Body body, Writer writer) {
		auto answer = answer_;
		auto task = context_->runtime->next_task_id();
		Job job;
		job.run = [answer, task, command = command_, body = std::move(body), writer = std::move(writer)]() mutable {
			std::optional<decltype(body())> outcome;
			try {
				outcome.emplace(body());
			} catch (const std::exception& e) {
				return answer(std::unexpected(body_failed(task, e.what())));
			} catch (...) {
				return answer(std::unexpected(body_failed(task, "")));
			}
			if (!*outcome) return answer(std::unexpected(std::move(*outcome).error().message));
			OrderedJson value;
			try {
				value = writer(std::move(**outcome));
			} catch (const std::exception& e) {
				return answer(std::unexpected(result_unwritable(command, e.what())));
			}
			answer(std::move(value));
		};
		job.cancel = [answer, task] { answer(std::unexpected(body_cancelled(task))); };
		context_->runtime->spawn_blocking(std::move(job));
	}

	// A body without a value answers null.
	template <class Body>
	void run_status_body(Body body) {
		run_body(
		    [body = std::move(body)]() mutable -> Result<std::monostate> {
			    MV_RETURN_IF_ERROR(body());
			    return std::monostate{};
		    },
		    [](std::monostate) { return OrderedJson(nullptr); });
	}

	static std::string body_failed(std::uint64_t task, std::string_view what);
	static std::string body_cancelled(std::uint64_t task);
	static std::string result_unwritable(std::string_view command, std::string_view what);

private:
	std::string command_;
	Json payload_;
	Answer answer_;
	const CommandContext* context_;
};

// One command's wrapper; runs on the call's task.
using Handler = void (*)(Call call);

struct CommandEntry {
	std::string_view name;
	Handler handler; // null: not served by this build yet
};

// The wrapper of a command whose one argument, `request`, is a record that
// names its dataset: the record decoded by `reader`, the dataset's session
// looked up, then `body(session, request)` on the blocking pool, its result
// written by `writer`.
template <class Request, class Reader, class Body, class Writer>
void serve_request(Call& call, Reader reader, Body body, Writer writer) {
	auto request = call.record<Request>("request", reader);
	if (!request) return call.fail_with(request.error());
	auto session = call.session(request->dataset_id);
	if (!session) return call.fail_with(session.error());
	call.run_body([session = std::move(*session), request = std::move(*request), body] { return body(*session, request); },
	              std::move(writer));
}

// The 44 commands, in the order their wrappers are laid out.
std::span<const CommandEntry> command_table();

// A front door over `table` (the command table, or a test's own), with its own
// runtime; destroying it answers queued calls as cancelled and waits for
// running bodies.
std::unique_ptr<FrontDoor> make_dispatcher(std::shared_ptr<AppService> service, std::shared_ptr<EventSink> events,
                                           std::span<const CommandEntry> table, Runtime::Options options = {});

// The answer to a command whose wrapper this build does not have yet.
std::string not_served_message(std::string_view command);
// The answer to a call whose arguments nest more deeply than any JSON read
// from outside may.
std::string payload_too_deep_message(std::string_view command);

// The wrappers of this module.
namespace commands {
void has_provider_key(Call call);
void save_provider_key(Call call);
void remove_provider_key(Call call);
void check_provider_key_access(Call call);
void remember_source_access(Call call);
// Dataset commands (dataset_wrappers.cpp).
void open_dataset(Call call);
void import_dataset_url(Call call);
void list_sheets(Call call);
void get_dataset(Call call);
void dataset_storage(Call call);
void query_page(Call call);
void get_distributions(Call call);
void save_view(Call call);
void load_view(Call call);
void get_last_source(Call call);
// Formula-column and type-change commands (column_wrappers.cpp).
void preview_derived_column(Call call);
void create_derived_column(Call call);
void analysis_preview_cast(Call call);
void analysis_cast(Call call);
// Desktop commands (desktop_commands.cpp).
void open_external_url(Call call);
void reveal_dataset_source(Call call);
// AI analyses (analysis_wrappers.cpp).
void analysis_models(Call call);
void analysis_filter(Call call);
void analysis_classify(Call call);
// The column assistant and enrichment previews (composer_wrappers.cpp).
void suggest_column(Call call);
void preview_enrichment(Call call);
void suggest_enrichment(Call call);
// Enrichment commands (enrichment_wrappers.cpp).
void list_enrichments(Call call);
void save_enrichment(Call call);
void delete_enrichment(Call call);
void get_cells(Call call);
void get_cell_history(Call call);
void list_runs(Call call);
void plan_run(Call call);
void start_run(Call call);
void get_run_status(Call call);
void pause_run(Call call);
void resume_run(Call call);
void cancel_run(Call call);
} // namespace commands

} // namespace murvanto::app
