#pragma once
// The fields of a CSV record as the engine's reader splits them, read by
// hand a physical line at a time, for the lines the engine is not asked
// about (comment lines, csv_comments.hpp).
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace murvanto::data::csv {

// The characters that split a record, as the dialect gives them.
struct Rules {
	std::string delimiter;
	char quote = '\0';
	char escape = '\0';
	char comment = '#';
};

// The fields of one record as the reader splits them, fed a physical line at
// a time: a quote opens a value only at the start of a field, inside one two
// quotes (or the escape and a quote) stand for one, and a value in quotes may
// hold line ends.
class RecordFields {
public:
	// True when the record ends with this line (no quoted value open).
	bool feed(std::string_view line, const Rules& rules) {
		// A record's first line without the quote splits at each delimiter,
		// which memchr and count find faster than the reading byte by byte
		// below (and read alike: outside quotes the escape means nothing).
		if (state_ == State::FieldStart && count_ == 1 && lines_ == 0 && rules.delimiter.size() == 1 &&
		    rules.delimiter.front() != rules.comment &&
		    (rules.quote == '\0' || line.find(rules.quote) == std::string_view::npos)) {
			const char delimiter = rules.delimiter.front();
			count_ += static_cast<std::size_t>(std::count(line.begin(), line.end(), delimiter));
			comment_outside_quotes_ = comment_outside_quotes_ || line.find(rules.comment) != std::string_view::npos;
			state_ = line.empty() || line.back() == delimiter ? State::FieldStart : State::Unquoted;
			++lines_;
			return true;
		}
		return feed_each_byte(line, rules);
	}

	// The same reading, byte by byte.
	bool feed_each_byte(std::string_view line, const Rules& rules) {
		for (std::size_t i = 0; i < line.size(); ++i) {
			const char c = line[i];
			if (state_ == State::Quoted) {
				if (escaped_) {
					escaped_ = false;
				} else if (rules.escape != '\0' && rules.escape != rules.quote && c == rules.escape) {
					escaped_ = true;
				} else if (c == rules.quote) {
					state_ = State::QuoteInQuoted;
				}
				continue;
			}
			const bool delimits = rules.delimiter.size() == 1 ? c == rules.delimiter.front()
			                                                  : !rules.delimiter.empty() &&
			                                                        line.compare(i, rules.delimiter.size(), rules.delimiter) == 0;
			if (state_ == State::QuoteInQuoted) {
				if (c == rules.quote && rules.escape == rules.quote) {
					state_ = State::Quoted;
					continue;
				}
				// Text after the quote that closes a value opened lines
				// before: that quote opens a later value (unclosed_quote_line).
				unclosed_ = unclosed_ || (!delimits && lines_ > opened_on_);
				state_ = State::Unquoted;
			}
			if (delimits) {
				++count_;
				state_ = State::FieldStart;
				i += rules.delimiter.size() - 1;
			} else if (state_ == State::FieldStart && rules.quote != '\0' && c == rules.quote) {
				state_ = State::Quoted;
				quoted_ = true;
				opened_on_ = lines_;
			} else {
				comment_outside_quotes_ = comment_outside_quotes_ || c == rules.comment;
				state_ = State::Unquoted;
			}
		}
		escaped_ = false;
		++lines_;
		return state_ != State::Quoted;
	}
	std::size_t count() const { return count_; }
	// The comment character stood somewhere outside quotes.
	bool comment_outside_quotes() const { return comment_outside_quotes_; }
	// Some field of the record is quoted.
	bool quoted() const { return quoted_; }
	// A quoted value that opened on an earlier line is closed by a quote
	// followed by more text: it never closed.
	bool unclosed() const { return unclosed_; }

private:
	enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted };
	State state_ = State::FieldStart;
	std::size_t count_ = 1;
	bool escaped_ = false;
	bool comment_outside_quotes_ = false;
	bool quoted_ = false;
	bool unclosed_ = false;
	std::size_t lines_ = 0;
	std::size_t opened_on_ = 0;
};

} // namespace murvanto::data::csv
