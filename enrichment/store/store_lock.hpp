#pragma once
// The engine's store lock: the job-store connection behind a lock that
// remembers a holder which unwound mid-update. The store then counts as broken
// for the rest of the engine's life, so callers report it as unavailable
// instead of reading torn state.
#include <memory>
#include <utility>

#include "common/error.hpp"
#include "common/guarded.hpp"
#include "enrichment/store/sqlite.hpp"

namespace murvanto::enrichment {

inline constexpr const char* kStoreUnavailable = "El almacén de trabajos no está disponible";

class StoreLock {
	using Inner = Guarded<std::unique_ptr<sqlite::Connection>>;

public:
	class Guard {
	public:
		sqlite::Connection& operator*() const { return **inner_; }
		sqlite::Connection* operator->() const { return inner_->get(); }
		sqlite::Connection& connection() const { return **inner_; }
		// Marks the store as broken after a failure that did not throw.
		void poison() { inner_.poison(); }

	private:
		friend class StoreLock;
		explicit Guard(Inner::Guard inner) : inner_(std::move(inner)) {}
		Inner::Guard inner_;
	};

	explicit StoreLock(std::unique_ptr<sqlite::Connection> connection) : inner_(std::in_place, std::move(connection)) {}
	StoreLock(const StoreLock&) = delete;
	StoreLock& operator=(const StoreLock&) = delete;

	// Waits for the lock; "El almacén de trabajos no está disponible" when a
	// former holder broke the store.
	Result<Guard> lock() {
		auto guard = inner_.lock();
		if (!guard) return fail(kStoreUnavailable);
		return Guard(std::move(*guard));
	}

	bool is_poisoned() const { return inner_.is_poisoned(); }

private:
	Inner inner_;
};

} // namespace murvanto::enrichment
