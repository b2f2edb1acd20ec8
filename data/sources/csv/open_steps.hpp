#pragma once
// The time each step of opening a CSV takes, for the benchmark that prints
// an opening step by step. Nothing is timed unless a recorder is set on the
// calling thread: the import runs on one thread (the engine's own workers
// never call back here), so its steps are that thread's.
#include <chrono>
#include <functional>
#include <string_view>

namespace murvanto::data::csv {

using StepRecorder = std::function<void(std::string_view step, double seconds)>;

// Sets this thread's recorder; an empty one stops the recording.
void record_steps(StepRecorder recorder);

// Times the scope it lives in as one step named `name` (a literal: it is
// kept as given). Steps do not nest: each is a part of the opening.
class TimedStep {
public:
	explicit TimedStep(std::string_view name);
	TimedStep(const TimedStep&) = delete;
	TimedStep& operator=(const TimedStep&) = delete;
	~TimedStep();

private:
	std::string_view name_;
	std::chrono::steady_clock::time_point start_;
	bool recording_ = false;
};

} // namespace murvanto::data::csv
