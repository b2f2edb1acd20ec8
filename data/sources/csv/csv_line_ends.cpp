#include "data/sources/csv/csv_line_ends.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "common/sha256.hpp"
#include "data/sources/csv/file_bytes.hpp"
#include "data/sources/engine_messages.hpp"

namespace murvanto::data {
namespace {

// True when the file holds a CR that no LF follows (or cannot be read).
bool holds_lone_cr(const std::string& source) {
	const auto bytes = csv::file_bytes(source);
	return !bytes || (bytes->line_end_kinds & csv::kCr) != 0;
}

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
	const auto not_utf8 = [&](const Error& error) { return stop_at_not_utf8 && says_not_utf8(error.text()); };
	Readings readings(source);
	QuoteRule rule = guess_quote_rule(source);
	// The sniffer takes the first line end it meets for the file's, inside
	// quotes or out: a header with a quoted line end of another kind than
	// the rows' has it read the whole file wrongly. So, where the bytes hold
	// more than one kind, it is told the kind that ends the lines outside
	// quotes by the rule the copy was evened by (LF in a copy; in the file as
	// it is, LF when the rule takes no CR for a line end, its reading then
	// digesting nothing, and CR LF when no CR stands alone). A plan that then
	// fails is tried as before, untold.
	const auto plan = [&]() -> Result<csv::ReadPlan> {
		const std::string path = copy ? copy->engine_path() : source;
		std::optional<std::string> line_end;
		if (copy) {
			line_end = "\\n";
		} else if (mixed_bytes) {
			MV_RETURN_IF_ERROR(readings.learn({rule}));
			if (readings.of(rule).digest == Sha256().hex_digest()) {
				line_end = "\\n";
			} else if (!holds_lone_cr(source)) {
				line_end = "\\r\\n";
			}
		}
		if (line_end) {
			auto told = csv::plan_read(conn, path, nullptr, std::nullopt, line_end);
			if (told || not_utf8(told.error())) return told;
		}
		return csv::plan_read(conn, path);
	};
	const auto answer = [&](Result<csv::ReadPlan> result) -> Result<csv::ReadPlan> {
		if (result || not_utf8(result.error())) return result;
		return fail(refusal(result.error()));
	};

	MV_RETURN_IF_ERROR(even(rule));
	auto planned = plan();
	if (!mixed_bytes) return answer(std::move(planned));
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
