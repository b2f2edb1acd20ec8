#include "data/sources/csv_line_ends.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "data/sources/engine_messages.hpp"

namespace murvanto::data {
namespace {

QuoteRule rule_of(const csv::ReadPlan& plan) {
	const auto first = [](const std::string& text) { return text.empty() ? '\0' : text.front(); };
	return QuoteRule{plan.delimiter, first(plan.quote), first(plan.escape), first(plan.comment)};
}

// How rules read the file's line ends, each file read serving every rule
// not known yet.
class Readings {
public:
	explicit Readings(const std::string& source) : source_(source) {}

	Status learn(const std::vector<QuoteRule>& rules) {
		std::vector<QuoteRule> unknown;
		for (const auto& rule : rules) {
			if (!find(rule) && std::find(unknown.begin(), unknown.end(), rule) == unknown.end()) unknown.push_back(rule);
		}
		if (unknown.empty()) return {};
		MV_ASSIGN_OR_RETURN(std::vector<LineEndReading> read, read_line_ends(source_, unknown));
		for (std::size_t i = 0; i < unknown.size(); ++i) known_.emplace_back(unknown[i], std::move(read[i]));
		return {};
	}
	// A reading known without a read (the evening just written).
	void note(const QuoteRule& rule, LineEndReading reading) {
		if (!find(rule)) known_.emplace_back(rule, std::move(reading));
	}
	// Of a rule learnt or noted.
	const LineEndReading& of(const QuoteRule& rule) const { return *find(rule); }
	// Rules of one key plan the same file: the digest of their copy, or the
	// empty key for the file as it is.
	std::string key(const QuoteRule& rule) const { return of(rule).mixed ? of(rule).digest : std::string(); }

private:
	const LineEndReading* find(const QuoteRule& rule) const {
		for (const auto& [known_rule, reading] : known_) {
			if (known_rule == rule) return &reading;
		}
		return nullptr;
	}
	std::string source_;
	std::vector<std::pair<QuoteRule, LineEndReading>> known_;
};

} // namespace

Result<csv::ReadPlan> plan_evening_line_ends(db::Connection& conn, const std::string& source,
                                             const std::filesystem::path& folder, std::optional<Utf8Copy>& copy,
                                             bool stop_at_not_utf8, const std::function<Error(const Error&)>& refusal) {
	bool mixed_bytes = false;
	// A copy that cannot be written (a full disk) ends the planning.
	const auto even = [&](const QuoteRule& rule) -> Status {
		copy.reset();
		if (folder.empty() || !mixes_line_ends(source, rule, &mixed_bytes)) return {};
		MV_ASSIGN_OR_RETURN(Utf8Copy evened, rewrite_line_ends(source, folder, rule));
		copy.emplace(std::move(evened));
		return {};
	};
	const auto plan = [&] { return csv::plan_read(conn, copy ? copy->engine_path() : source); };
	const auto not_utf8 = [&](const Error& error) { return stop_at_not_utf8 && says_not_utf8(error.text()); };
	const auto answer = [&](Result<csv::ReadPlan> result) -> Result<csv::ReadPlan> {
		if (result || not_utf8(result.error())) return result;
		return fail(refusal(result.error()));
	};

	QuoteRule rule = guess_quote_rule(source);
	MV_RETURN_IF_ERROR(even(rule));
	auto planned = plan();
	if (!mixed_bytes) return answer(std::move(planned));
	Readings readings(source);
	std::vector<QuoteRule> queue;
	std::vector<std::string> tried;
	std::optional<Error> first_refusal;
	std::optional<QuoteRule> unsure;
	std::size_t next = 0;
	bool listed = false;
	for (;;) {
		readings.note(rule, copy ? LineEndReading{true, copy->line_end_digest()} : LineEndReading{});
		tried.push_back(readings.key(rule));
		if (!planned) {
			if (not_utf8(planned.error())) return planned;
			if (!first_refusal) first_refusal = refusal(planned.error());
		} else {
			const QuoteRule exact = rule_of(*planned);
			if (exact == rule) return planned;
			MV_RETURN_IF_ERROR(readings.learn({exact}));
			const LineEndReading& own = readings.of(exact);
			if (copy ? own.digest == copy->line_end_digest() : !own.mixed) return planned;
			// Read by the plan's own rule the line ends fall otherwise (a
			// quote after a semicolon inside a value of a comma-separated
			// file, when the guess was the semicolon): evened by it next.
			if (!unsure) unsure = exact;
			queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(next), exact);
		}
		// The next reading that evens the file otherwise than those tried.
		std::optional<QuoteRule> untried;
		while (!untried) {
			if (next == queue.size()) {
				if (listed) break;
				listed = true;
				const std::vector<QuoteRule> rules = plan_quote_rules(source);
				MV_RETURN_IF_ERROR(readings.learn(rules));
				queue.insert(queue.end(), rules.begin(), rules.end());
				continue;
			}
			const QuoteRule candidate = queue[next++];
			MV_RETURN_IF_ERROR(readings.learn({candidate}));
			if (std::find(tried.begin(), tried.end(), readings.key(candidate)) == tried.end()) untried = candidate;
		}
		if (!untried) break;
		rule = *untried;
		MV_RETURN_IF_ERROR(even(rule));
		planned = plan();
	}
	if (unsure) {
		MV_RETURN_IF_ERROR(even(*unsure));
		return answer(plan());
	}
	return fail(*first_refusal);
}

} // namespace murvanto::data
