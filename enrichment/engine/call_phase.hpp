#pragma once
// The provider calls of one tick or one preview: one plain thread per item,
// all started before any is joined, every one joined before the phase
// returns. Whatever a provider throws stays on its thread; the phase then
// answers its one message instead of the results.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "enrichment/engine/engine.hpp"

namespace murvanto::enrichment {

inline constexpr const char* kWorkerInterrupted = "Worker interrumpido";
inline constexpr const char* kPreviewInterrupted = "Vista previa interrumpida";

using CallResult = Result<ProviderOutput>;

// One cell of a tick: its request comes first; the tick adds what it needs to
// apply the answer.
struct Work {
	ProviderRequest request;
	CellKey key;
};

struct PreviewItem {
	std::string row_id;
	ProviderRequest request;
};

struct PreviewCall {
	std::string row_id;
	ProviderRequest request;
	CallResult result;
};

// Called with the store lock released and the tick lock held.
Result<std::vector<std::pair<Work, CallResult>>> tick_calls(Engine& engine, std::vector<Work> items);
Result<std::vector<PreviewCall>> preview_calls(Engine& engine, std::vector<PreviewItem> items);

// Runs `call(item)` for every item on its own thread and gives the outcomes
// in item order, or `failure` when a thread could not start or ended by an
// exception.
template <class Item, class Call>
auto run_on_threads(std::vector<Item> items, Call call, const char* failure)
    -> Result<std::vector<decltype(call(std::move(items.front())))>> {
	using Outcome = decltype(call(std::move(items.front())));
	std::vector<std::optional<Outcome>> outcomes(items.size());
	std::vector<char> abnormal(items.size(), 0);
	std::vector<std::thread> threads;
	threads.reserve(items.size());
	bool started_all = true;
	for (size_t idx = 0; idx < items.size(); ++idx) {
		try {
			threads.emplace_back([&, idx] {
				try {
					outcomes[idx].emplace(call(std::move(items[idx])));
				} catch (...) {
					abnormal[idx] = 1;
				}
			});
		} catch (const std::system_error&) {
			started_all = false;
			break;
		}
	}
	for (std::thread& thread : threads) thread.join();
	if (!started_all) return fail(failure);
	std::vector<Outcome> out;
	out.reserve(items.size());
	for (size_t idx = 0; idx < outcomes.size(); ++idx) {
		if (abnormal[idx] || !outcomes[idx]) return fail(failure);
		out.push_back(std::move(*outcomes[idx]));
	}
	return out;
}

} // namespace murvanto::enrichment
