#pragma once
// The SELECT of a wide Parquet fixture: 66 columns of five kinds over 500
// rows, which a COPY writes as one row group of small column chunks, the
// shape of many public files. Shared by the remote tests and the remote bench.
#include <string>

namespace murvanto::data::testing {

inline std::string wide_parquet_select() {
	std::string sql = "SELECT ";
	for (int k = 0; k < 66; ++k) {
		const std::string c = std::to_string(k);
		if (k) sql += ",";
		switch (k % 5) {
		case 0: sql += "i * " + c + " AS c" + c; break;
		case 1: sql += "(i * 0.25 + " + c + ")::DOUBLE AS c" + c; break;
		case 2: sql += "'v' || ((i * " + c + ") % 97) AS c" + c; break;
		case 3: sql += "DATE '2020-01-01' + ((i + " + c + ") % 900)::INTEGER AS c" + c; break;
		default: sql += "CASE WHEN i % 13 = 0 THEN NULL ELSE (i + " + c + ") % 3 = 0 END AS c" + c; break;
		}
	}
	return sql + " FROM range(500) t(i)";
}

} // namespace murvanto::data::testing
