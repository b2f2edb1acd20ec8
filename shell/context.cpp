/*
 * Gathers the generated configuration, the embedded assets and the drawn icon into one Context,
 * either directly or on a short-lived thread with a stack size set here. That thread writes into a
 * ThreadResult on the heap, and the caller reads it only after the join, so no lock is needed.
 * Failures on the threaded path come back as a failed Result.
 */
#include "shell/context.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

namespace murvanto::shell {

Context build_context() {
	auto generated = generated_config();
	Context context;
	context.identity = std::move(generated.identity);
	context.window = std::move(generated.window);
	context.content_security_policy = std::move(generated.content_security_policy);
	context.assets = AssetTable(embedded_assets());
	context.icon = draw_default_icon();
	return context;
}

namespace {

// Without a `context` the build counts as failed, and `failure` then holds the reason.
struct ThreadResult {
	std::optional<Context> context;
	std::string failure;
};

void* context_thread_main(void* arg) {
	auto* result = static_cast<ThreadResult*>(arg);
	pthread_setname_np(pthread_self(), "build-context");
	// An exception leaving a thread's start function would end the whole process, so one thrown by
	// the build is turned into text for the caller.
	try {
		result->context = build_context();
	} catch (const std::exception& e) {
		result->failure = e.what();
	} catch (...) {
		result->failure = "unknown failure";
	}
	return nullptr;
}

} // namespace

Result<Context> build_context_on_thread() {
	pthread_attr_t attr;
	if (int err = pthread_attr_init(&attr); err != 0) {
		return fail("unable to create thread with 8MiB stack: " + os_error_text(err));
	}
	auto result = std::make_unique<ThreadResult>();
	pthread_t thread;
	int err = pthread_attr_setstacksize(&attr, kContextThreadStack);
	if (err == 0) err = pthread_create(&thread, &attr, context_thread_main, result.get());
	// Needed only for the creation, so the attributes are released here whether or not it worked.
	pthread_attr_destroy(&attr);
	if (err != 0) return fail("unable to create thread with 8MiB stack: " + os_error_text(err));
	if (int join_err = pthread_join(thread, nullptr); join_err != 0) {
		// The thread may still write its result: leave it the memory.
		(void)result.release();
		return fail("failed to join the configuration thread: " + os_error_text(join_err));
	}
	if (!result->context) {
		return fail("the generated context failed during its creation: " + result->failure);
	}
	return std::move(*result->context);
}

} // namespace murvanto::shell
