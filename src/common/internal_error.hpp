// InternalError: the one exception type for broken invariants and refusals of
// components the bodies rely on. It is raised as FatalInternalError at the module
// boundary, and it crosses the worker pool as an exception_ptr.
//
// Constructing one writes a diagnostic (thread, source location, message) to
// stderr, so the report appears at the moment of the failure, on the thread that
// met it, even when the exception is carried elsewhere before it is raised.
#pragma once

#include <exception>
#include <string>

namespace velmarquist {

class InternalError : public std::exception {
public:
    InternalError(std::string message, const char* file, int line);

    const char* what() const noexcept override { return message_.c_str(); }
    const char* file() const noexcept { return file_; }
    int line() const noexcept { return line_; }

private:
    std::string message_;
    const char* file_;
    int line_;
};

[[noreturn]] void throw_internal_error(std::string message, const char* file, int line);

}  // namespace velmarquist

#define VELMARQUIST_FAIL(message) ::velmarquist::throw_internal_error((message), __FILE__, __LINE__)

#define VELMARQUIST_ASSERT(condition, message)          \
    do {                                                \
        if (!(condition)) VELMARQUIST_FAIL(message);    \
    } while (false)
