/*
 * Writes a CSV text into a temporary folder, opens it as a DataStore and builds queries already
 * tied to that dataset. The free functions make the measures and exact dimensions that go into
 * those queries. A test then changes fields of the returned query and runs it through store().
 */
#pragma once
// A dataset opened from a small CSV text, and chart requests over it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/records/plots.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data::plots::testing {

class PlotFixture {
public:
	explicit PlotFixture(std::string_view csv, std::string_view name = "data.csv") {
		source_ = dir_ / name;
		data::testing::write_file(source_, csv);
		store_ = data::testing::open_ok(source_, dir_ / "storage");
	}
	DataStore& store() { return *store_; }
	const std::filesystem::path& source() const { return source_; }

	// Fills in the opened dataset's id and a limit of 100, so a query passes the first checks and
	// a test sets only what it is about.
	PlotQuery aggregate(std::vector<Dimension> dimensions, std::vector<Measure> measures) const {
		PlotQuery query;
		query.dataset_id = store_->info().id;
		query.mode = PlotMode::Aggregate;
		query.dimensions = std::move(dimensions);
		query.measures = std::move(measures);
		query.limit = 100;
		return query;
	}
	PlotQuery points(std::vector<std::string> columns) const {
		PlotQuery query;
		query.dataset_id = store_->info().id;
		query.mode = PlotMode::Points;
		query.point_columns = std::move(columns);
		query.limit = 100;
		return query;
	}

private:
	// Members are destroyed in reverse order, so the store goes before the folder its files are
	// in.
	data::testing::TempDir dir_;
	std::filesystem::path source_;
	std::unique_ptr<DataStore> store_;
};

inline Measure count_measure() { return Measure{std::nullopt, Statistic::Count, std::nullopt, std::nullopt}; }
inline Measure stat_of(Statistic stat, std::string column) {
	return Measure{std::move(column), stat, std::nullopt, std::nullopt};
}
inline Dimension exact(std::string column) { return Dimension{std::move(column), Binning::Exact, {}, {}, {}}; }

} // namespace murvanto::data::plots::testing
