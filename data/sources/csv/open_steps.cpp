/*
 * Reports how long a scope took to the calling thread's recorder: the constructor reads the clock,
 * the destructor calls the recorder.
 */
#include "data/sources/csv/open_steps.hpp"

#include <utility>

namespace murvanto::data::csv {
namespace {

thread_local StepRecorder recorder_of_thread;

} // namespace

void record_steps(StepRecorder recorder) { recorder_of_thread = std::move(recorder); }

TimedStep::TimedStep(std::string_view name) : name_(name), recording_(static_cast<bool>(recorder_of_thread)) {
	if (recording_) start_ = std::chrono::steady_clock::now();
}

TimedStep::~TimedStep() {
	// A recorder set mid-step has no start time to measure from; one cleared mid-step is empty,
	// and calling it would throw out of a destructor.
	if (!recording_ || !recorder_of_thread) return;
	recorder_of_thread(name_, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
}

} // namespace murvanto::data::csv
