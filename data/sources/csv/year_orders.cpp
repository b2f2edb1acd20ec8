#include "data/sources/csv/year_orders.hpp"

namespace murvanto::data::csv {

// The orders a date or time format with a two-digit year may be read in: the
// format itself, then, when it reads the year first ("%y/%m/%d"), the same
// parts day first and month first. The sniffer reports the year first
// whenever that reading fits, even where the others fit too (03/01/09 is
// 2003-01-09 to it), so that one goes first only when no other order reads
// every value it reads; otherwise the order the sniffer itself takes for a
// four-digit year, day first, then month first.
std::vector<std::string> year_orders(const std::string& format) {
	// "%y", a separator, "%m", a separator, "%d", then any time of day.
	if (format.size() < 8 || !format.starts_with("%y") || format.compare(3, 2, "%m") != 0 ||
	    format.compare(6, 2, "%d") != 0) {
		return {format};
	}
	const char first = format[2];
	const char second = format[5];
	const std::string time = format.substr(8);
	return {format, std::string("%d") + first + "%m" + second + "%y" + time,
	        std::string("%m") + first + "%d" + second + "%y" + time};
}

} // namespace murvanto::data::csv
