// The request records of the dataset commands read by the channel's rules, and
// the result forms they answer.
#include "app/wire/wire_dataset.hpp"

#include <gtest/gtest.h>

#include "data/store/store.hpp"

namespace murvanto::app::wire {
namespace {

// Folds both outcomes into one string, so a table can list accepted and refused requests side by
// side: "read" for success, otherwise the reader's own message. The text has to be well-formed
// JSON, since it is parsed before the reader sees it.
template <class T, class F>
std::string reason(F reader, const char* json) {
	auto decoded = reader(Json::parse(json));
	if (decoded) return "read";
	return decoded.error();
}

// Covers the object form, the array form and a round trip, then a table of refusals in which
// nearly every row departs from a valid request in one place.
TEST(WirePageRequest, ReadsAndRefuses) {
	// The unknown member "search" has to be skipped for this to read, and the columns are given as
	// b, a to show that their order is kept.
	auto page = read_page_request(Json::parse(
	    R"({"datasetId":"d","columns":["b","a"],"filters":[{"kind":"numeric","column":"a","min":1}],
	        "sorting":[{"id":"a","desc":true}],"offset":18446744073709551615,"limit":20,"search":"x"})"));
	// Stops the test here on failure, because the lines below dereference the result.
	ASSERT_TRUE(page) << page.error();
	EXPECT_EQ(page->dataset_id, "d");
	EXPECT_EQ(page->columns, (std::vector<std::string>{"b", "a"}));
	ASSERT_EQ(page->filters.size(), 1u);
	// The integer 1 is read as the bound 1.0, and the absent max stays an open bound.
	EXPECT_EQ(std::get<data::NumericFilter>(page->filters[0]), (data::NumericFilter{"a", 1.0, std::nullopt}));
	EXPECT_EQ(page->sorting, (std::vector<data::SortRule>{{"a", true}}));
	// This is 2^64-1, the largest u64. A detour through a double would round it to 2^64 and a
	// signed 64-bit integer could not hold it, so equality shows that the value stays unsigned all
	// the way.
	EXPECT_EQ(page->offset, 18446744073709551615ull);
	EXPECT_EQ(page->limit, 20u);
	// The array form: the six members in order.
	auto array = read_page_request(Json::parse(R"(["d",[],[],[],0,20])"));
	ASSERT_TRUE(array) << array.error();
	// Without names the position decides: the fifth element, 0, is the offset and the sixth, 20,
	// is the limit.
	EXPECT_EQ(array->limit, 20u);
	// Written by the same description and read back.
	page->limit = 4294967295u;
	// At this point the offset is 2^64-1 and the limit 2^32-1, so both upper ends pass through the
	// writer and the reader. One more for the limit, 4294967296, is refused in the table below.
	auto again = read_page_request(Json(data::to_value(*page)));
	ASSERT_TRUE(again) << again.error();
	EXPECT_EQ(*again, *page);

	struct Case {
		const char* json;
		const char* expected;
	};
	// The kind of JSON number is judged before its size: 20.0 is an invalid type although it is
	// whole, while -1 and 4294967296 are integers out of range and so invalid values. A misspelt
	// key such as "datasetid" is skipped as unknown, and the error then names the member that is
	// missing. For a filter given as an array the length leaves out the tag: ["text","a",[]] has
	// length 2, and ["numeric"] has length 0.
	const Case cases[] = {
	    {R"({"datasetId":"d","columns":[],"filters":[],"sorting":[],"offset":0,"limit":20})", "read"},
	    {R"({"datasetId":"d","columns":[],"filters":[],"sorting":[],"offset":0,"limit":20.0})",
	     "invalid type: floating point `20.0`, expected u32"},
	    {R"({"datasetId":"d","columns":[],"filters":[],"sorting":[],"offset":0,"limit":-1})",
	     "invalid value: integer `-1`, expected u32"},
	    {R"({"datasetId":"d","columns":[],"filters":[],"sorting":[],"offset":0,"limit":4294967296})",
	     "invalid value: integer `4294967296`, expected u32"},
	    {R"({"datasetId":"d","columns":[],"filters":[],"offset":0,"limit":1})", "missing field `sorting`"},
	    {R"({"datasetId":"d","columns":[],"filters":[],"sorting":[],"offset":0})", "missing field `limit`"},
	    {R"(["d",[],[],[],0])", "invalid length 5, expected struct PageRequest with 6 elements"},
	    {R"({"datasetId":"d","columns":[],"filters":[],"sorting":[],"offset":-1,"limit":1})",
	     "invalid value: integer `-1`, expected u64"},
	    {R"({"datasetId":"d","columns":[],"filters":[],"sorting":[],"offset":1.5,"limit":1})",
	     "invalid type: floating point `1.5`, expected u64"},
	    {R"({"datasetId":"d","columns":[1],"filters":[],"sorting":[],"offset":0,"limit":1})",
	     "invalid type: integer `1`, expected a string"},
	    {R"({"datasetId":"d","columns":[],"filters":[],"sorting":null,"offset":0,"limit":1})",
	     "invalid type: null, expected a sequence"},
	    {R"({"datasetid":"d","columns":[],"filters":[],"sorting":[],"offset":0,"limit":1})",
	     "missing field `datasetId`"},
	    // Two wrong members: the one whose key sorts first is named.
	    {R"({"datasetId":"d","limit":"x","columns":3,"filters":[],"sorting":[],"offset":0})",
	     "invalid type: integer `3`, expected a sequence"},
	    {R"({"datasetId":"d","columns":[],"filters":[],"sorting":[{"id":"a"}],"offset":0,"limit":1})",
	     "missing field `desc`"},
	    {R"({"datasetId":"d","columns":[],"filters":[],"sorting":[{"id":"a","desc":1}],"offset":0,"limit":1})",
	     "invalid type: integer `1`, expected a boolean"},
	    {R"({"datasetId":"d","columns":[],"filters":[{"kind":"boolean","column":"a"}],"sorting":[],"offset":0,
	         "limit":1})",
	     "unknown variant `boolean`, expected one of `numeric`, `date`, `categorical`, `multivalued`, `text`"},
	    {R"({"datasetId":"d","columns":[],"filters":[{"kind":"text","column":"a","terms":[],"mode":"any"}],
	         "sorting":[],"offset":0,"limit":1})",
	     "missing field `caseSensitive`"},
	    {R"("page")", "invalid type: string \"page\", expected struct PageRequest"},
	    // A variant given as an array names the union and the variant.
	    {R"({"datasetId":"d","columns":[],"filters":[["text","a",[]]],"sorting":[],"offset":0,"limit":1})",
	     "invalid length 2, expected struct variant Filter::Text with 4 elements"},
	    {R"({"datasetId":"d","columns":[],"filters":[["numeric"]],"sorting":[],"offset":0,"limit":1})",
	     "invalid length 0, expected struct variant Filter::Numeric with 3 elements"},
	    {R"({"datasetId":"d","columns":[],"filters":[["categorical","a"]],"sorting":[],"offset":0,"limit":1})",
	     "invalid length 1, expected struct variant Filter::Categorical with 2 elements"},
	    {R"({"datasetId":"d","columns":[],"filters":[["multivalued"]],"sorting":[],"offset":0,"limit":1})",
	     "invalid length 0, expected struct variant Filter::Multivalued with 3 elements"},
	    {R"({"datasetId":"d","columns":[],"filters":[["date"]],"sorting":[],"offset":0,"limit":1})",
	     "invalid length 0, expected struct variant Filter::Date with 3 elements"},
	};
	for (const auto& c : cases) {
		// The rows share one expectation line, so the trace is what tells which JSON failed.
		SCOPED_TRACE(c.json);
		// Compared as a whole, so a change in the wording of a message fails here, including the
		// order in which it lists the variants.
		EXPECT_EQ(reason<data::PageRequest>(read_page_request, c.json), c.expected);
	}
}

// Shows which members of a filter may be left out, and that absent and null bounds mean the same.
TEST(WireFilters, OpenBoundsAndDefaults) {
	// The third filter puts "column" before "kind", so the tag need not come first on reading,
	// though it does on writing. Its min of 1 is written back as 1.0, since the bound is held as a
	// floating-point number.
	auto filters = read_filter_list(Json::parse(R"([
	    {"kind":"multivalued","column":"m","selected":["x"]},
	    {"kind":"date","column":"d","start":null,"end":"2024-01-01T00:00:00Z"},
	    {"column":"n","kind":"numeric","min":1}])"));
	ASSERT_TRUE(filters) << filters.error();
	// The request leaves listEncoded out, and the reader fills in false.
	EXPECT_EQ(std::get<data::MultivaluedFilter>((*filters)[0]), (data::MultivaluedFilter{"m", {"x"}, false}));
	// The null start becomes an empty optional, and the end is kept as the text that was sent, not
	// turned into a time value.
	EXPECT_EQ(std::get<data::DateFilter>((*filters)[1]),
	          (data::DateFilter{"d", std::nullopt, std::string("2024-01-01T00:00:00Z")}));
	// Written back: the tag first, open bounds left out, listEncoded always.
	EXPECT_EQ(to_compact_json(data::to_value(*filters)),
	          R"([{"kind":"multivalued","column":"m","selected":["x"],"listEncoded":false},)"
	          R"({"kind":"date","column":"d","end":"2024-01-01T00:00:00Z"},{"kind":"numeric","column":"n","min":1.0}])");
}

// The two optional members differ in how they treat null: statistics takes it as absent, while
// sampling falls back to automatic only when the key is missing.
TEST(WireDistributionRequest, SamplingAndStatistics) {
	auto plain = read_distribution_request(Json::parse(R"({"datasetId":"d","columns":[],"filters":[]})"));
	ASSERT_TRUE(plain) << plain.error();
	EXPECT_TRUE(std::holds_alternative<data::AutoSampling>(plain->sampling));
	EXPECT_FALSE(plain->statistics);
	// Null has to give the same empty optional as leaving the key out, which the case above
	// covers.
	auto null_statistics =
	    read_distribution_request(Json::parse(R"({"datasetId":"d","columns":[],"filters":[],"statistics":null})"));
	ASSERT_TRUE(null_statistics);
	EXPECT_FALSE(null_statistics->statistics);
	auto listed = read_distribution_request(
	    Json::parse(R"({"datasetId":"d","columns":["a"],"filters":[],"statistics":["a"],"sampling":{"mode":"full"}})"));
	ASSERT_TRUE(listed);
	// The comparison with a plain vector holds only if the optional has a value, so it checks
	// presence and content at once.
	EXPECT_EQ(listed->statistics, (std::vector<std::string>{"a"}));
	EXPECT_TRUE(std::holds_alternative<data::FullSampling>(listed->sampling));

	struct Case {
		const char* json;
		const char* expected; // "rows N" for a rows sample
	};
	// The tag may follow its payload, as in the second row, and members that the chosen mode does
	// not use are skipped: "full" with rows 12 is still full. The rows member is required once the
	// mode is "rows". Tags are case-sensitive, so "Full" is unknown.
	const Case cases[] = {
	    {R"({"mode":"rows","rows":5000})", "rows 5000"},
	    {R"({"rows":50000,"mode":"rows","extra":true})", "rows 50000"},
	    {R"({"mode":"full","rows":12})", "full"},
	    {R"({"mode":"auto"})", "auto"},
	    {R"({"mode":"rows"})", "missing field `rows`"},
	    {R"({"mode":"rows","rows":-5})", "invalid value: integer `-5`, expected u64"},
	    {R"({"mode":"rows","rows":1.5})", "invalid type: floating point `1.5`, expected u64"},
	    {R"({"rows":5})", "missing field `mode`"},
	    {R"({"mode":"Full"})", "unknown variant `Full`, expected one of `auto`, `full`, `rows`"},
	    {R"(null)", "invalid type: null, expected internally tagged enum AnalysisSampling"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.json);
		auto sampling = read_analysis_sampling(Json::parse(c.json));
		std::string got;
		if (!sampling) {
			// An error takes the place of the mode text, so accepted and refused rows go through
			// the same comparison.
			got = sampling.error();
		} else if (auto* rows = std::get_if<data::RowsSampling>(&*sampling)) {
			// The number is part of the text, so "rows 5000" checks both the alternative chosen
			// and its count.
			got = "rows " + std::to_string(rows->rows);
		} else {
			// Errors and row samples are handled above, so what is not a full sample here is shown
			// as "auto".
			got = std::holds_alternative<data::FullSampling>(*sampling) ? "full" : "auto";
		}
		EXPECT_EQ(got, c.expected);
	}
	// A default is taken only when absent: null is refused.
	EXPECT_EQ(reason<DistributionRequest>(read_distribution_request,
	                                      R"({"datasetId":"d","columns":[],"filters":[],"sampling":null})"),
	          "invalid type: null, expected internally tagged enum AnalysisSampling");
}

// The export members lie flat beside datasetId, although the decoded envelope holds them in a
// nested request.
TEST(WireExportEnvelope, BesideTheDatasetId) {
	auto envelope = read_export_envelope(Json::parse(
	    R"({"datasetId":"d","path":"/tmp/x.csv","format":"csv","filters":[],"sorting":[],"columns":["a"],"request":{}})"));
	ASSERT_TRUE(envelope) << envelope.error();
	EXPECT_EQ(envelope->dataset_id, "d");
	// The empty "request" object in the JSON has no effect: it is skipped as an unknown member,
	// and the values come from the top level.
	EXPECT_EQ(envelope->request, (data::ExportRequest{"/tmp/x.csv", data::ExportFormat::Csv, {}, {}, {"a"}}));
	struct Case {
		const char* json;
		const char* expected;
	};
	// The fourth row has the export members only inside "request", so "path" counts as missing.
	// The last row shows that this record has no array form, unlike the page request, which can be
	// given as a plain list.
	const Case cases[] = {
	    {R"({"datasetId":"d","path":"p","format":"parquet","filters":[],"sorting":[],"columns":[]})", "read"},
	    {R"({"datasetId":"d","path":"p","format":"csv","filters":[],"sorting":[]})", "missing field `columns`"},
	    {R"({"datasetId":"d","path":"p","format":"xlsx","filters":[],"sorting":[],"columns":[]})",
	     "unknown variant `xlsx`, expected `csv` or `parquet`"},
	    {R"({"datasetId":"d","request":{"path":"p","format":"csv","filters":[],"sorting":[],"columns":[]}})",
	     "missing field `path`"},
	    {R"({"path":"p","format":"csv","filters":[],"sorting":[],"columns":[]})", "missing field `datasetId`"},
	    {R"(["d","p","csv",[],[],[]])", "invalid type: sequence, expected struct ExportEnvelope"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.json);
		EXPECT_EQ(reason<ExportEnvelope>(read_export_envelope, c.json), c.expected);
	}
}

// This record is stricter than the ones above: a member it does not know is an error, not skipped.
TEST(WireCastRequest, UnknownMembersRefused) {
	auto plain = read_cast_request(Json::parse(R"({"datasetId":"d","column":"c","kind":null})"));
	ASSERT_TRUE(plain) << plain.error();
	// A null kind reads as no kind at all, the same as the absent expectedRevision checked next.
	EXPECT_FALSE(plain->kind);
	EXPECT_FALSE(plain->expected_revision);
	auto full = read_cast_request(Json::parse(R"({"datasetId":"d","column":"c","kind":"date","expectedRevision":"r"})"));
	ASSERT_TRUE(full);
	EXPECT_EQ(full->kind, data::VariableKind::Date);
	EXPECT_EQ(full->expected_revision, "r");
	// The page request accepts its extra "search", but here "force" is refused, and the message
	// lists the four members allowed.
	EXPECT_EQ(reason<CastRequest>(read_cast_request, R"({"datasetId":"d","column":"c","force":true})"),
	          "unknown field `force`, expected one of `datasetId`, `column`, `kind`, `expectedRevision`");
	// Kinds are matched in lower case only, so "Date" fails where "date" was read above.
	EXPECT_EQ(reason<CastRequest>(read_cast_request, R"({"datasetId":"d","column":"c","kind":"Date"})"),
	          "unknown variant `Date`, expected one of `numeric`, `date`, `boolean`, `categorical`, `multivalued`, "
	          "`text`");
}

// Compares encoded texts, not parsed values, so the order of the keys counts as well as their
// content.
TEST(WireResults, DatasetFormsInFieldOrder) {
	EXPECT_EQ(encode(to_value(DatasetStorage{12, 34})), R"({"sourceBytes":12,"cacheBytes":34})");
	data::DatasetInfo info;
	info.id = "ds_x";
	info.name = "a.csv";
	info.source_path = "/a.csv";
	// The last member of the column is empty and its key is left out of the text below, so the
	// column ends at "kind".
	info.columns.push_back(data::Column{"a", "a", "BIGINT", data::VariableKind::Numeric, std::nullopt});
	info.revision = "r";
	// Absent values are not all written alike: the unset row count appears as null and the empty
	// overrides as {}, so both keys stay.
	EXPECT_EQ(encode(data::to_value(info)),
	          R"({"id":"ds_x","name":"a.csv","sourcePath":"/a.csv","columns":[{"id":"a","name":"a",)"
	          R"("dataType":"BIGINT","kind":"numeric"}],"rowCount":null,"revision":"r","typeOverrides":{}})");
	// The pair of saves shows the optional warning: written when there is one, with its key
	// dropped when there is none.
	EXPECT_EQ(encode(data::to_value(data::ProjectSave{"/p", false, std::string("w")})),
	          R"({"path":"/p","besideSource":false,"warning":"w"})");
	EXPECT_EQ(encode(data::to_value(data::ProjectSave{"/p", true, std::nullopt})), R"({"path":"/p","besideSource":true})");
	// The values are given as b, a but come out as a, b: they are ordered by key, so a reader
	// cannot take the column order from them.
	data::Row row{"ds_x:1", {{"b", 2}, {"a", 1}}};
	data::Page page{{row}, 7, "r"};
	EXPECT_EQ(encode(data::to_value(page)),
	          R"({"rows":[{"id":"ds_x:1","values":{"a":1,"b":2}}],"filteredCount":7,"datasetRevision":"r"})");
}

} // namespace
} // namespace murvanto::app::wire
