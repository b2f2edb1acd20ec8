#pragma once
// The program's end for calls out on the network: a transfer waiting on a
// server that never answers would hold the closing for as long as its
// time-out (a minute for a provider), so every transfer of the process is
// stopped at once and those started meanwhile fail at once, until allowed
// again. Both clients over libcurl look at it while they wait.
#include <cstdint>
#include <string_view>

namespace murvanto::http {

void stop_transfers();
void allow_transfers();
bool transfers_stopped();

// A transfer notes the count of stops when it begins and ends once another
// came, even if transfers were allowed again before it looked: a call out at
// the closing never outlives it.
std::uint64_t transfer_stops();
bool stopped_since(std::uint64_t stops_at_begin);

// The failure of every transfer stopped this way. Callers that must tell an
// abandoned call from a server's silence compare the message whole.
inline constexpr std::string_view kTransfersStopped = "Murvanto se está cerrando.";

// How long a waiting transfer sleeps between two looks at the stop.
inline constexpr int kStopLookMs = 50;

} // namespace murvanto::http
