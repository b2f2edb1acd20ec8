/*
 * Pins the exact texts of the command channel: the refusals for missing or badly typed arguments,
 * and the compact JSON of a result. The first test takes arguments out of several payload shapes
 * and reads one through a codec. The second builds a record by hand and encodes it.
 */
#include "app/wire/wire.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace murvanto::app::wire {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(WireArguments, TakingAndTheInvalidArgumentsMessage) {
	Json payload = parse(R"({"path":"/x","sheet":null,"requestId":5})");
	EXPECT_EQ((*take_required("list_sheets", "path", payload))->get<std::string>(), "/x");
	EXPECT_EQ(take_required("query_page", "request", Json::object()).error(),
	          "command query_page missing required key request");
	// An array has no named members, so it is reported like an object without the key; only a
	// bytes payload gets its own message.
	EXPECT_EQ(take_required("query_page", "request", Json::array()).error(),
	          "command query_page missing required key request");
	EXPECT_EQ(take_required("query_page", "request", Json::binary({1, 2})).error(),
	          "command query_page expected a value for key request but the IPC call used a bytes payload");
	EXPECT_EQ(*take_optional("open_dataset", "sheet", payload), nullptr);
	EXPECT_EQ(*take_optional("open_dataset", "missing", payload), nullptr);
	EXPECT_EQ(*take_optional("open_dataset", "sheet", Json(3)), nullptr);
	EXPECT_NE(*take_optional("open_dataset", "requestId", payload), nullptr);
	// Even an empty bytes payload is refused here, whereas the number 3 above simply counts as no
	// argument.
	EXPECT_FALSE(take_optional("open_dataset", "sheet", Json::binary({})).has_value());
	EXPECT_EQ(invalid_args("request", "query_page", "missing field `limit`"),
	          "invalid args `request` for command `query_page`: missing field `limit`");
	EXPECT_EQ(read(parse("5"), json::text()).error(), "invalid type: integer `5`, expected a string");
}

TEST(WireResults, CompactTextInFieldOrder) {
	OrderedJson record = OrderedJson::object();
	record["rows"] = OrderedJson::array();
	record["filteredCount"] = 3;
	record["datasetRevision"] = "r\n\x01é";
	record["ratio"] = std::numeric_limits<double>::quiet_NaN();
	record["share"] = 0.1;
	// Inserted as b then a but expected as a then b: the plain Json map sorts its keys, while the
	// record around it keeps insertion order.
	Json map = Json::object();
	map["b"] = 1;
	map["a"] = 2;
	record["map"] = OrderedJson(map);
	EXPECT_EQ(encode(record),
	          "{\"rows\":[],\"filteredCount\":3,\"datasetRevision\":\"r\\n\\u0001é\",\"ratio\":null,\"share\":0.1,"
	          "\"map\":{\"a\":2,\"b\":1}}");
}

} // namespace
} // namespace murvanto::app::wire
