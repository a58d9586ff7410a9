// Small result type shaped like std::expected: a value or the number of the
// message that says why there is none. Codecs and helpers return it; only the
// load/save dispatcher (or another edge that knows the file) shows it.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "platform/message.h"

namespace hm {

// Why there is no value: a message number (0: nothing to say, as when the
// user declined to go on), its arguments, and the system's error number when
// the system refused a file operation.
struct Failure {
    MessageId id = 0;
    std::vector<MsgArg> args;
    int systemError = 0;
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
    const Failure& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure f) : ok_(false), f_(std::move(f)) {}
    explicit operator bool() const { return ok_; }
    bool ok() const { return ok_; }
    MessageId error() const { return f_.id; }
    const Failure& failure() const { return f_; }

private:
    bool ok_ = true;
    Failure f_;
};

inline Failure fail(MessageId id) { return Failure{id, {}, 0}; }
inline Failure fail(MessageId id, std::vector<MsgArg> args) { return Failure{id, std::move(args), 0}; }

}  // namespace hm

// Propagates a failed Result from the enclosing function.
#define HM_TRY(expr)                                   \
    do {                                               \
        auto hm_try_r_ = (expr);                       \
        if (!hm_try_r_) return ::hm::Failure(hm_try_r_.failure()); \
    } while (0)
