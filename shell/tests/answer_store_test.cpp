/*
 * Checks the store that keeps answers by name until they are taken. Each test puts answers into a
 * fresh store and compares what take gives with the size and byte counts. Those counts must follow
 * every put, take and clear.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/answer_store.hpp"

namespace murvanto::shell {
namespace {

TEST(AnswerStore, NamesThePageMayGive) {
	struct Case {
		std::string name;
		bool valid;
	};
	// The two long names sit on either side of the limit: 100 characters pass, 101 do not.
	const std::vector<Case> cases = {
	    {"p.1", true},
	    {"3f2a9c1e-77b0-4c9e-9a55-0d6f1b2c3d4e.120", true},
	    {"e2e_x.7", true},
	    {std::string(100, 'a'), true},
	    {"", false},
	    {std::string(101, 'a'), false},
	    {"a/b", false},
	    {"a?b", false},
	    {"a b", false},
	    {"%2e%2e", false},
	    {"\xc3\xa9", false},
	};
	for (const auto& c : cases) EXPECT_EQ(is_answer_name(c.name), c.valid) << c.name;
}

TEST(AnswerStore, EachAnswerIsReadOnceByItsName) {
	AnswerStore store;
	EXPECT_TRUE(store.put("p.1", R"({"rows":[]})"));
	EXPECT_TRUE(store.put("p.2", "null"));
	EXPECT_EQ(store.size(), 2u);
	// The texts alone are counted: 11 bytes for the rows object and 4 for null.
	EXPECT_EQ(store.bytes(), 15u);
	EXPECT_EQ(store.take("p.2"), "null");
	EXPECT_EQ(store.take("p.2"), std::nullopt);
	EXPECT_EQ(store.take("p.3"), std::nullopt);
	EXPECT_EQ(store.take("p.1"), R"({"rows":[]})");
	EXPECT_EQ(store.size(), 0u);
	EXPECT_EQ(store.bytes(), 0u);
}

TEST(AnswerStore, AnAnswerUnderANameAlreadyKeptIsRefused) {
	AnswerStore store;
	EXPECT_TRUE(store.put("p.1", "1"));
	EXPECT_FALSE(store.put("p.1", "22"));
	// Still 1: the refused two-byte text neither replaced the first nor added to the count.
	EXPECT_EQ(store.bytes(), 1u);
	EXPECT_EQ(store.take("p.1"), "1");
	// Once taken, the name may be used again.
	EXPECT_TRUE(store.put("p.1", "3"));
	EXPECT_EQ(store.take("p.1"), "3");
}

TEST(AnswerStore, ClearingDropsEveryAnswer) {
	AnswerStore store;
	store.put("p.1", std::string(1000, 'x'));
	store.put("q.1", "[]");
	store.clear();
	EXPECT_EQ(store.size(), 0u);
	EXPECT_EQ(store.bytes(), 0u);
	EXPECT_EQ(store.take("q.1"), std::nullopt);
}

} // namespace
} // namespace murvanto::shell
