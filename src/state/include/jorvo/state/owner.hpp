#pragma once

// Prepared save-state owners: what a participant's prepare step parsed and
// validated, held until the restore's commit phase. Prepare changes nothing;
// commit installs and never fails; destroying a prepared owner without
// committing it discards it.

#include <memory>
#include <type_traits>
#include <utility>

namespace jorvo::state {

class PreparedOwner {
public:
    PreparedOwner() = default;
    PreparedOwner(const PreparedOwner&) = delete;
    PreparedOwner& operator=(const PreparedOwner&) = delete;
    virtual ~PreparedOwner() = default;

    // Installs the prepared state. Called at most once.
    virtual void commit() = 0;
};

namespace detail {
// Ends the program: a prepared owner was committed a second time.
[[noreturn]] void owner_committed_twice();
} // namespace detail

// A prepared owner around a closure that carries the parsed state; commit
// calls the closure once.
template <class Closure>
class OwnerCommit final : public PreparedOwner {
public:
    explicit OwnerCommit(Closure closure) : closure_(std::move(closure)) {}

    void commit() override {
        if (committed_) {
            detail::owner_committed_twice();
        }
        committed_ = true;
        closure_();
    }

private:
    Closure closure_;
    bool committed_ = false;
};

template <class Closure>
std::unique_ptr<PreparedOwner> make_owner_commit(Closure&& closure) {
    return std::make_unique<OwnerCommit<std::decay_t<Closure>>>(std::forward<Closure>(closure));
}

} // namespace jorvo::state
