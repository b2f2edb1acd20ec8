#pragma once
// A provider of type P pointed at a fresh loopback fake, with a client whose
// time-out is short enough for the slow-answer cases.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "enrichment/provider/https_client.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::enrichment::provider {

template <class P>
class ServiceFixture : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_TRUE(service.running());
		auto made = HttpsClient::create(ClientOptions{std::chrono::milliseconds(2000), std::nullopt});
		ASSERT_TRUE(made);
		client = *made;
	}
	P provider() const { return P(client, service.base_url()); }

	testing::FakeService service;
	std::shared_ptr<HttpsClient> client;
};

} // namespace murvanto::enrichment::provider
