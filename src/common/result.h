#pragma once
// A value or an English failure message: the one way fallible operations
// report errors in this program. The message is what a caller shows or
// passes on unchanged, so it is plain text, never a code; what a caller
// decides on travels beside it as data.

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvelle {

struct Failure {
    std::string message;
    // The system's error number when the message is the system's own text
    // of it: a caller that decides by the kind of failure (retry, or treat a
    // missing file as empty) reads this, never the message.
    std::optional<int> error_number;
};

inline Failure fail(std::string message) {
    return Failure{std::move(message), std::nullopt};
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(m_state);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(m_state);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(m_state));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return failure().message; }
    // The whole failure, to pass on with its error number.
    const Failure& failure() const {
        assert(!ok());
        return std::get<1>(m_state);
    }

private:
    std::variant<T, Failure> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_failed(true), m_failure(std::move(failure)) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return failure().message; }
    const Failure& failure() const {
        assert(m_failed);
        return m_failure;
    }

private:
    bool m_failed = false;
    Failure m_failure;
};

}  // namespace orvelle
