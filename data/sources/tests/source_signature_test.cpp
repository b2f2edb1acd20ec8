/*
 * Pins how a source file gets its identity. from_file gathers path, size, modification time and a
 * hash of three sampled windows; to_text writes them as JSON with a fixed key order, digest hashes
 * that text, and the dataset id and row id column are cut from the digest. A change to the
 * sampling or to a single character of the text therefore gives the same file new ids. A separate
 * pair, signature_to_value and signature_from_value, carries the signature to JSON and back.
 */
#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "data/sources/source_signature.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(SourceSignature, SmallFileIsHashedThreeTimesWhole) {
	TempDir dir;
	const auto path = dir / "tiny.csv";
	// Ten bytes: two lines of four with their line breaks, then 34 without one. The file is
	// shorter than a sample window, so the start, middle and end samples each hold all of it.
	write_file(path, "a,b\n1,2\n34");
	auto signature = SourceSignature::from_file(path, std::nullopt);
	ASSERT_TRUE(signature) << signature.error().text();
	EXPECT_EQ(signature->bytes, 10u);
	EXPECT_EQ(signature->sample_hash, sha256_hex("a,b\n1,2\n34a,b\n1,2\n34a,b\n1,2\n34"));
	EXPECT_EQ(signature->path, path.string());
	EXPECT_FALSE(signature->sheet);
	EXPECT_GT(signature->modified_ns, 0u);
}

TEST(SourceSignature, LargeFileSamplesStartMiddleAndEnd) {
	TempDir dir;
	const auto path = dir / "large.bin";
	std::string bytes;
	// Long enough for three windows that do not overlap. With W for the window, the last one
	// starts at 2W + 12345 and the middle one at half of that, W + 6172, which leaves gaps of 6172
	// and 6173 bytes.
	const std::size_t size = 3 * kSampleWindow + 12345;
	bytes.reserve(size);
	// The pattern repeats only every 251 bytes, so a window that starts a few bytes off has
	// different contents and a different hash.
	for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>((i * 131) % 251));
	write_file(path, bytes);
	const std::size_t end = size - kSampleWindow;
	const std::string expected = sha256_hex(bytes.substr(0, kSampleWindow) + bytes.substr(end / 2, kSampleWindow) +
	                                        bytes.substr(end, kSampleWindow));
	auto signature = SourceSignature::from_file(path, std::string("Sheet 1"));
	ASSERT_TRUE(signature);
	EXPECT_EQ(signature->sample_hash, expected);
	EXPECT_EQ(signature->sheet, std::optional<std::string>("Sheet 1"));
}

TEST(SourceSignature, TextHasFixedKeyOrderAndEscapes) {
	SourceSignature signature;
	signature.path = "/tmp/a\"b\\c\x01/é.csv";
	signature.bytes = 42;
	// 2^70 needs more than 64 bits, so the text must print all 22 digits of
	// 1180591620717411303424.
	signature.modified_ns = static_cast<unsigned __int128>(1) << 70;
	signature.sample_hash = std::string(64, 'a');
	EXPECT_EQ(signature.to_text(),
	          "{\"path\":\"/tmp/a\\\"b\\\\c\\u0001/é.csv\",\"bytes\":42,\"modified_ns\":1180591620717411303424,"
	          "\"sample_hash\":\"" + std::string(64, 'a') + "\",\"sheet\":null}");
	signature.sheet = "S";
	// Without a remote the key is left out altogether, whereas a missing sheet, or a missing date
	// inside the remote, is written as null. Local files thus keep a text with no mention of
	// remotes.
	signature.remote = RemoteIdentity{"https://h/x.parquet", "\"e1\"", std::nullopt};
	EXPECT_EQ(signature.to_text(),
	          "{\"path\":\"/tmp/a\\\"b\\\\c\\u0001/é.csv\",\"bytes\":42,\"modified_ns\":1180591620717411303424,"
	          "\"sample_hash\":\"" + std::string(64, 'a') +
	              "\",\"sheet\":\"S\",\"remote\":{\"resolved_url\":\"https://h/x.parquet\",\"etag\":\"\\\"e1\\\"\","
	              "\"last_modified\":null}}");
	const std::string digest = signature.digest();
	EXPECT_EQ(digest, sha256_hex(signature.to_text()));
	EXPECT_EQ(dataset_id_for(digest), "ds_" + digest.substr(0, 24));
	EXPECT_EQ(row_id_column_for(digest), "__mv_" + digest.substr(0, 12) + "_row");
}

TEST(SourceSignature, ValueRoundTripAndLimits) {
	SourceSignature signature;
	signature.path = "/data/x.xlsx";
	signature.bytes = 7;
	signature.modified_ns = 1'700'000'000'123'456'789ull;
	signature.sample_hash = std::string(64, 'f');
	signature.sheet = "Hoja";
	signature.remote = RemoteIdentity{"https://h/x", "\"e\"", std::string("Tue")};
	auto value = signature_to_value(signature);
	ASSERT_TRUE(value);
	// Here bytes comes first, while to_text begins with path: the two JSON forms differ in key
	// order and cannot stand in for each other when hashing.
	EXPECT_EQ(to_compact_json(*value).substr(0, 9), "{\"bytes\":");
	auto back = signature_from_value(*value);
	ASSERT_TRUE(back) << back.error().text();
	EXPECT_EQ(*back, signature);

	// One more than the largest unsigned 64-bit number. The text form can print it, but the JSON
	// value refuses it instead of rounding or wrapping.
	signature.modified_ns = static_cast<unsigned __int128>(1) << 64;
	auto too_large = signature_to_value(signature);
	ASSERT_FALSE(too_large);
	EXPECT_EQ(too_large.error().text(), "number out of range");

	// modified_ns is absent and required. The next case shows what is tolerated: null for sheet
	// and remote, and an unknown key.
	auto missing = signature_from_value(Json::parse(R"({"path":"p","bytes":1,"sample_hash":"h"})"));
	ASSERT_FALSE(missing);
	EXPECT_EQ(missing.error().kind, ErrorKind::Json);
	auto nulls = signature_from_value(
	    Json::parse(R"({"path":"p","bytes":1,"modified_ns":2,"sample_hash":"h","sheet":null,"remote":null,"x":1})"));
	ASSERT_TRUE(nulls) << nulls.error().text();
	EXPECT_FALSE(nulls->sheet);
	EXPECT_FALSE(nulls->remote);
}

TEST(SourceSignature, MissingOrUnreadableFileIsAnIoError) {
	TempDir dir;
	auto missing = SourceSignature::from_file(dir / "absent.csv", std::nullopt);
	ASSERT_FALSE(missing);
	EXPECT_EQ(missing.error().kind, ErrorKind::Io);
	EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
	// A directory with a file's extension, so the name alone cannot decide the outcome.
	fs::create_directories(dir / "folder.csv");
	auto folder = SourceSignature::from_file(dir / "folder.csv", std::nullopt);
	ASSERT_FALSE(folder);
	EXPECT_EQ(folder.error().text(), "Is a directory (os error 21)");
}

TEST(SourceSignature, NewModificationTimeChangesTheIdentity) {
	TempDir dir;
	const auto path = dir / "t.csv";
	write_file(path, "a\n1\n");
	auto before = SourceSignature::from_file(path, std::nullopt);
	testing::shift_mtime(path, 1'000);
	auto after = SourceSignature::from_file(path, std::nullopt);
	ASSERT_TRUE(before && after);
	// The contents are untouched, so the sample hash stays equal and the modification time alone
	// has to change the digest.
	EXPECT_EQ(before->sample_hash, after->sample_hash);
	EXPECT_NE(*before, *after);
	EXPECT_NE(before->digest(), after->digest());
}

} // namespace
} // namespace murvanto::data
