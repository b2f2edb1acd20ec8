#pragma once
// The numeric types already chosen for columns while one type change is
// applied, so that the preview's scan is not repeated by the typed column
// list and the view rebuild that follow it over the same rows. Keyed by
// relation, column id and the column's own type; inactive and empty outside
// such a change, so nothing carries over to rows that may have changed.
#include <map>
#include <string>
#include <string_view>

namespace murvanto::data {

struct NumericChoices {
	bool active = false;
	std::map<std::string, std::string> types;
};

// Activates `choices` for its lifetime when they are not active already (an
// inner scope leaves them to the outer one), and empties them at both ends.
class NumericChoicesScope {
public:
	explicit NumericChoicesScope(NumericChoices& choices) : choices_(choices), owner_(!choices.active) {
		if (owner_) {
			choices_.types.clear();
			choices_.active = true;
		}
	}
	~NumericChoicesScope() {
		if (owner_) {
			choices_.active = false;
			choices_.types.clear();
		}
	}
	NumericChoicesScope(const NumericChoicesScope&) = delete;
	NumericChoicesScope& operator=(const NumericChoicesScope&) = delete;

private:
	NumericChoices& choices_;
	bool owner_;
};

} // namespace murvanto::data
