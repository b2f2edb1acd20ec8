// The command dispatcher: matches a name against the command table, whole and
// byte for byte, and starts its wrapper as a task of its own. It decodes
// nothing and waits for nothing, so the shell's event loop is never held up;
// the task first refuses arguments nested too deeply to be copied safely.
#include <unordered_map>

#include "app/frame/commands.hpp"
#include "common/json/depth.hpp"

namespace murvanto::app {

namespace {

class NoEvents final : public EventSink {
public:
	void emit(const std::string&, const Json&) override {}
};

class Dispatcher final : public FrontDoor {
public:
	Dispatcher(std::shared_ptr<AppService> service, std::shared_ptr<EventSink> events,
	           std::span<const CommandEntry> table, Runtime::Options options)
	    : runtime_(Runtime::create(options)) {
		context_.service = std::move(service);
		context_.events = events ? std::move(events) : std::make_shared<NoEvents>();
		context_.runtime = runtime_.get();
		for (const auto& entry : table) handlers_.emplace(entry.name, entry.handler);
	}

	~Dispatcher() override {
		// Queued calls are answered as cancelled; running bodies finish. A
		// body inside the database engine (a long sort, a runaway formula)
		// would hold the closing for minutes, and one waiting on a provider
		// for its time-out: the service pauses its runs, stops every statement
		// and then every network transfer, and every one started meanwhile
		// fails at once, until all have ended.
		if (context_.service) context_.service->begin_closing();
		runtime_->shutdown();
		if (context_.service) context_.service->end_closing();
	}

	bool dispatch(const std::string& command, Json args, Responder respond) override {
		auto found = handlers_.find(command);
		if (found == handlers_.end()) return false;
		Handler handler = found->second;
		std::string name(found->first);
		Answer answer(std::move(respond), "command " + name + " ended without an answer");
		Job job;
		job.run = [this, handler, name, args = std::move(args), answer]() mutable {
			if (handler == nullptr) {
				answer(std::unexpected(not_served_message(name)));
				return;
			}
			// Before any wrapper copies an argument: copying is recursive.
			if (nests_deeper_than(args)) {
				answer(std::unexpected(payload_too_deep_message(name)));
				return;
			}
			try {
				handler(Call(name, std::move(args), answer, context_));
			} catch (const std::exception& e) {
				answer(std::unexpected("command " + name + " failed: " + e.what()));
			} catch (...) {
				answer(std::unexpected("command " + name + " failed"));
			}
		};
		job.cancel = [answer, name] { answer(std::unexpected("command " + name + " was cancelled")); };
		runtime_->spawn(std::move(job));
		return true;
	}

private:
	std::unique_ptr<Runtime> runtime_;
	CommandContext context_;
	std::unordered_map<std::string, Handler> handlers_;
};

} // namespace

std::unique_ptr<FrontDoor> make_dispatcher(std::shared_ptr<AppService> service, std::shared_ptr<EventSink> events,
                                           std::span<const CommandEntry> table, Runtime::Options options) {
	return std::make_unique<Dispatcher>(std::move(service), std::move(events), table, options);
}

} // namespace murvanto::app
