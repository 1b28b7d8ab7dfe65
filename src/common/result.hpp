// Result<T>: the value of a body, or the estimation error that becomes ValueError.
//
// Bodies report unfit input (lengths, the range of k, zero variance) by returning
// an EstimationError whose text is the exact message the caller sees. Broken
// invariants are not Results: they throw InternalError (internal_error.hpp).
//
//     return estimation_error("x and y must have same length");   # a new failure
//     if (Check c = check(...); !c) return c.failure();            # passing one on
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velmarquist {

struct EstimationError {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}                  // NOLINT: implicit by design
    Result(EstimationError error) : state_(std::move(error)) {}    // NOLINT: implicit by design

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    const std::string& error() const { return std::get<1>(state_).message; }

    // The failure itself, to be returned as the Result of a body of any value type.
    const EstimationError& failure() const { return std::get<1>(state_); }

private:
    std::variant<T, EstimationError> state_;
};

// An empty success, for checks that yield nothing or an error.
struct Ok {};
using Check = Result<Ok>;

inline Check ok() { return Ok{}; }
inline EstimationError estimation_error(std::string message) { return {std::move(message)}; }

}  // namespace velmarquist
