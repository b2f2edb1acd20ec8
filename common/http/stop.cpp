#include "common/http/stop.hpp"

#include <atomic>

namespace murvanto::http {

namespace {
std::atomic<bool> g_stopped{false};
std::atomic<std::uint64_t> g_stops{0};
} // namespace

void stop_transfers() {
	// The count first: a transfer that begins in between sees the flag.
	g_stops.fetch_add(1);
	g_stopped.store(true);
}

void allow_transfers() { g_stopped.store(false); }
bool transfers_stopped() { return g_stopped.load(); }
std::uint64_t transfer_stops() { return g_stops.load(); }
bool stopped_since(std::uint64_t stops_at_begin) { return g_stopped.load() || g_stops.load() != stops_at_begin; }

} // namespace murvanto::http
