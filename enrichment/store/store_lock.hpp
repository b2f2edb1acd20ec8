#pragma once
// The engine's store lock: the job-store connection behind a lock that
// remembers a holder which unwound mid-update. The store then counts as broken
// for the rest of the engine's life, so callers report it as unavailable
// instead of reading torn state.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "common/error.hpp"
#include "common/guarded.hpp"
#include "enrichment/store/sqlite.hpp"

namespace murvanto::enrichment {

inline constexpr const char* kStoreUnavailable = "El almacén de trabajos no está disponible";

// Turns at the store, given in the order they were asked for: a run's
// thread that lets the lock go and asks again at once (between a tick's
// steps, between answers) goes behind whoever was already waiting, so a
// poll waits for one hold, never for a run's whole streak of them.
class StoreTurns {
public:
	class Turn {
	public:
		explicit Turn(StoreTurns* turns) : turns_(turns) {}
		Turn(Turn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}
		Turn& operator=(Turn&& other) noexcept {
			if (this != &other) {
				end();
				turns_ = std::exchange(other.turns_, nullptr);
			}
			return *this;
		}
		Turn(const Turn&) = delete;
		Turn& operator=(const Turn&) = delete;
		~Turn() { end(); }

	private:
		void end() {
			if (turns_) std::exchange(turns_, nullptr)->next();
		}
		StoreTurns* turns_;
	};

	// Waits until every turn asked for before this one has ended.
	Turn take() {
		std::unique_lock lock(mutex_);
		const uint64_t mine = asked_++;
		changed_.wait(lock, [&] { return serving_ == mine; });
		return Turn(this);
	}

private:
	void next() {
		{
			std::lock_guard lock(mutex_);
			++serving_;
		}
		changed_.notify_all();
	}

	std::mutex mutex_;
	std::condition_variable changed_;
	uint64_t asked_ = 0;
	uint64_t serving_ = 0;
};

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
		Guard(StoreTurns::Turn turn, Inner::Guard inner) : turn_(std::move(turn)), inner_(std::move(inner)) {}
		// Ends after the connection is let go, as the last member.
		StoreTurns::Turn turn_;
		Inner::Guard inner_;
	};

	explicit StoreLock(std::unique_ptr<sqlite::Connection> connection) : inner_(std::in_place, std::move(connection)) {}
	StoreLock(const StoreLock&) = delete;
	StoreLock& operator=(const StoreLock&) = delete;

	// Waits for the lock; "El almacén de trabajos no está disponible" when a
	// former holder broke the store.
	Result<Guard> lock() {
		StoreTurns::Turn turn = turns_.take();
		auto guard = inner_.lock();
		if (!guard) return fail(kStoreUnavailable);
		return Guard(std::move(turn), std::move(*guard));
	}

	bool is_poisoned() const { return inner_.is_poisoned(); }

private:
	StoreTurns turns_;
	Inner inner_;
};

} // namespace murvanto::enrichment
