#pragma once
// The parsed-value input: a cursor over a value whose objects keep their
// members in key byte order (a key sent twice already merged), so "the first
// failing member" is the first in that order. Refusals carry no position.
#include "common/json/input.hpp"

namespace murvanto::json {

class ValueReader final : public Input {
public:
	explicit ValueReader(const Json& value) : current_(&value) {}

	Read<std::string> read_string() override;
	Read<uint64_t> read_u64() override;
	Read<uint32_t> read_u32() override;
	Read<double> read_f64() override;
	Read<bool> read_bool() override;
	Read<Json> read_value() override;
	Read<bool> read_null_if_present() override;
	ReadStatus read_seq(const std::function<ReadStatus()>& element, std::string_view expected = "a sequence") override;
	ReadStatus read_map(const std::function<ReadStatus(std::string key)>& entry,
	                    std::string_view expected = "a map") override;
	// An array longer than the record is refused ("fewer elements in array");
	// a shorter one is refused before any member is read.
	ReadStatus read_record(const RecordShape& shape, const std::function<ReadStatus(size_t index)>& field) override;
	Read<size_t> read_variant(std::span<const std::string_view> names) override;
	ReadError place(ReadError error) const override { return error; }

	const Json& current() const { return *current_; }

private:
	// Points the cursor at `value` for one read, then back.
	ReadStatus visit(const Json& value, const std::function<ReadStatus()>& read);

	const Json* current_;
};

} // namespace murvanto::json
