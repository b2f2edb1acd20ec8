#pragma once
// The chain of temporary views every read of a dataset goes through: mv_raw
// (the base rows with the result columns joined in), mv_typed (each column
// converted to its chosen kind), a pair of views per formula column, and
// mv_data at the end. Also the column kinds from DuckDB type names, shared by
// the imports, the remote opening and the formula columns.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/store/derived.hpp"
#include "data/records/types.hpp"
#include "data/store/column_sources.hpp"
#include "data/store/numeric_choices.hpp"
#include "data/store/query_caches.hpp"

namespace murvanto::data {

// The kind a column of the given DuckDB type (as DuckDB writes it) starts with.
VariableKind kind_for_duckdb_type(std::string_view type_name);

// The SQL type a result column of `kind` has in mv_raw.
std::string_view result_sql_type(VariableKind kind);

// The columns the chain is built from, as the store holds them.
struct ChainColumns {
	const std::string& row_id_column;
	const std::vector<Column>& source_columns;
	const std::vector<Column>& result_columns;
	const std::vector<DerivedDefinition>& derived;
	const std::map<std::string, VariableKind>& type_overrides;
};

// What a conversion would do to one column: its expression and DuckDB type,
// the values present and how many of those it would empty.
struct CastCounts {
	std::string expression;
	std::string type;
	std::uint64_t non_null = 0;
	std::uint64_t invalid = 0;
};

// One column of a relation as DuckDB describes it.
struct NamedType {
	std::string name;
	std::string type;
	bool operator==(const NamedType&) const = default;
};

class ViewChain {
public:
	// Tests only: every rebuild builds the chain view after view, each bound
	// over the whole chain below it (the road the quicker build stands for).
	static void set_faithful_builds_for_tests(bool faithful);
	// Tests only: how many rebuilds the build against stand-ins answered.
	static std::size_t quick_builds_for_tests();

	ViewChain(db::Connection& conn, ChainColumns columns, QueryCaches& caches, NumericChoices* choices = nullptr,
	          ValidatedFormulas* validated = nullptr, ColumnSources* sources = nullptr)
	    : conn_(conn), columns_(columns), caches_(caches), choices_(choices), validated_(validated),
	      sources_(sources) {}

	// Re-creates every view of the chain and drops the cached results, which
	// were counted over the old one; returns the formula columns as described
	// over the new chain. The source columns' expressions go to `sources`
	// once the whole chain is built.
	Result<std::vector<Column>> rebuild();
	// Which of `candidates` build, each over the store's formulas and the
	// candidates before it that build, while fewer than `limit` formulas
	// are in; one that does not build is left out and the next is tried
	// over the same chain. Quick: each is checked against a stand-in of the
	// chain so far and the chain is then made of those kept (`built`, the
	// formula columns, when it could be; otherwise the caller rebuilds);
	// not quick: each is built over the chain itself, which ends in mv_data.
	struct ChosenFormulas {
		std::vector<bool> kept;
		std::optional<std::vector<Column>> built;
	};
	Result<ChosenFormulas> formulas_that_build(const std::vector<DerivedDefinition>& candidates, std::size_t limit,
	                                           bool quick);
	// The source and result columns with their type overrides applied.
	Result<std::vector<Column>> typed_columns() const;
	// The SQL expression and DuckDB type of `column` converted to `target`,
	// read from `relation`.
	Result<std::pair<std::string, std::string>> type_expression(const Column& column,
	                                                            std::optional<VariableKind> target,
	                                                            std::string_view relation) const;
	// The conversion of `column` (read from `relation`) to `target` with its
	// counts; a numeric type chosen here is remembered while a change is
	// applied (NumericChoices).
	Result<CastCounts> cast_counts(const Column& column, std::optional<VariableKind> target,
	                               std::string_view relation) const;

private:
	// The numeric type `column` converts to: BIGINT, DECIMAL(38,0) or DOUBLE,
	// or the precision-loss refusal; from the choices when known.
	Result<std::string> numeric_type(const Column& column, std::string_view relation) const;
	void remember_numeric_type(const Column& column, std::string_view relation, const std::string& type) const;
	// The counts of `expression` (of DuckDB type `type`), the conversion of
	// `column` read from `relation`.
	Result<CastCounts> counts_of(const Column& column, std::string expression, std::string type,
	                             std::string_view relation) const;
	// The steps of a rebuild, in their order.
	Status create_raw_view() const;
	// Returns the columns mv_typed holds, the ones a formula may read; the
	// source columns' expressions go to `typed`.
	Result<std::vector<Column>> create_typed_view(std::unordered_map<std::string, std::string>& typed) const;
	Result<std::vector<Column>> create_formula_views(std::vector<Column>& known, std::string& relation) const;
	// The views of `definition`, formula `n`, over `relation`, which becomes
	// the last of them.
	Result<Column> create_formula_view(std::size_t n, const DerivedDefinition& definition,
	                                   const std::vector<Column>& known, std::string& relation) const;
	Status create_data_view(const std::string& relation) const;

	std::optional<VariableKind> override_of(const std::string& id) const;

	// The statements of one formula's views, bound against a stand-in of the
	// relation below them (`below`, the columns of `relation`), and the
	// columns each view then has.
	struct PlannedFormula {
		Column described;
		std::string raw_sql;
		std::string typed_sql;
		std::vector<NamedType> typed_columns;
	};
	static bool faithful_only();
	// Nothing when only the chain itself can answer (a numeric conversion
	// of the formula column counts the view's values).
	Result<std::optional<PlannedFormula>> plan_formula_view(std::size_t n, const DerivedDefinition& definition,
	                                                        const std::vector<Column>& known,
	                                                        const std::string& relation,
	                                                        const std::vector<NamedType>& below) const;
	// The formula views and mv_data of `formulas` over mv_typed without
	// binding the chain once per statement; nothing when the chain must be
	// built view after view instead. `known` gets the formula columns.
	// Makes the views of `plans` from the last down, each over a stand-in of
	// the view it reads, then reads mv_data once, which checks every view
	// against what it was made over: true when that holds `data_columns`.
	bool create_planned_views(const std::vector<PlannedFormula>& plans,
	                          const std::vector<NamedType>& data_columns) const;
	std::optional<std::vector<Column>> create_formula_views_quickly(const std::vector<DerivedDefinition>& formulas,
	                                                                std::vector<Column>& known) const;

	db::Connection& conn_;
	ChainColumns columns_;
	QueryCaches& caches_;
	NumericChoices* choices_;
	ValidatedFormulas* validated_;
	ColumnSources* sources_;
};

} // namespace murvanto::data
