#pragma once
// The backend's headless front door: the window shell (or a test) hands every
// command call to dispatch() and receives events through an EventSink. Nothing
// here knows about windows.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "common/json/text.hpp"

namespace murvanto::app {

// The answer to one command call: its JSON result, or the error sentence the
// front-end shows. The result keeps its members in the order it was written
// (records in field order, the tag of a union first) all the way to the page.
using Reply = std::expected<OrderedJson, std::string>;
// Called exactly once per taken call, from any thread.
using Responder = std::function<void(Reply)>;

// Events for the front-end ("dataset-open-progress"); may be called from any thread.
class EventSink {
public:
	virtual ~EventSink() = default;
	virtual void emit(const std::string& event, const Json& payload) = 0;
};

class FrontDoor {
public:
	virtual ~FrontDoor() = default;
	// Takes the call and returns true when `command` is one of the command
	// names; the answer then comes through `respond`, later and on another
	// thread. Returns false (and drops `respond` unanswered) for any other name,
	// which the shell rejects with its own not-found message.
	virtual bool dispatch(const std::string& command, Json args, Responder respond) = 0;
};

} // namespace murvanto::app
