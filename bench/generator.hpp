#pragma once
// The generated data set the benchmarks share: ids, integers, reals,
// categories, dates, booleans and free text, with some empty cells.
#include <string>

namespace murvanto::bench {

inline std::string generator_sql(long rows) {
	return "SELECT range AS id, (range * 7919) % 1000003 AS int_a, (range % 97) - 48 AS int_b, "
	       "((range * 31) % 10007) / 7.0 AS real_a, CASE WHEN range % 11 = 0 THEN NULL ELSE sqrt(range) END AS real_b, "
	       "'cat_' || (range % 17) AS cat_a, ['north','south','east','west'][(range % 4) + 1] AS cat_b, "
	       "DATE '2000-01-01' + CAST(range % 9000 AS INTEGER) AS day, (range % 3 = 0) AS flag, "
	       "'text ' || md5(range::VARCHAR) AS note, CASE WHEN range % 5 = 0 THEN NULL ELSE 'v' || (range % 1000) END AS sparse, "
	       "TIMESTAMP '2020-01-01 00:00:00' + to_seconds(range % 100000000) AS ts "
	       "FROM range(" + std::to_string(rows) + ")";
}

} // namespace murvanto::bench
