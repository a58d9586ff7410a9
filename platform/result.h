// Small result type shaped like std::expected: a value or the number of the
// message that says why there is none. Helpers return it; only the exported
// load or save procedure of a codec turns a failure into a message box.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>

namespace hm {

using MessageId = std::uint16_t;

struct Failure {
    MessageId id;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Failure f) : v_(f) {}

    explicit operator bool() const { return v_.index() == 0; }
    bool ok() const { return v_.index() == 0; }
    T& operator*() { return std::get<0>(v_); }
    const T& operator*() const { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T take() { return std::move(std::get<0>(v_)); }
    MessageId error() const { return std::get<1>(v_).id; }

private:
    std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure f) : ok_(false), id_(f.id) {}
    explicit operator bool() const { return ok_; }
    bool ok() const { return ok_; }
    MessageId error() const { return id_; }

private:
    bool ok_ = true;
    MessageId id_ = 0;
};

inline Failure fail(MessageId id) { return Failure{id}; }

}  // namespace hm

// Propagates a failed Result from the enclosing function.
#define HM_TRY(expr)                                   \
    do {                                               \
        auto hm_try_r_ = (expr);                       \
        if (!hm_try_r_) return ::hm::fail(hm_try_r_.error()); \
    } while (0)
