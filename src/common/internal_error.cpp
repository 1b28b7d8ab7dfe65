// InternalError: its diagnostic line, written as it is constructed (internal_error.hpp).
#include "common/internal_error.hpp"

#include <cstdio>
#include <sstream>
#include <thread>
#include <utility>

namespace velmarquist {

// The body reads message_ because the parameter has been moved from; file is kept as a bare
// pointer, so it must outlive the exception, as __FILE__ does.
InternalError::InternalError(std::string message, const char* file, int line)
    : message_(std::move(message)), file_(file), line_(line) {
    std::ostringstream thread;
    // A thread id can be streamed but has no printf conversion.
    thread << std::this_thread::get_id();
    std::fprintf(stderr, "velmarquist: internal failure on thread %s at %s:%d: %s\n",
                 thread.str().c_str(), file_, line_, message_.c_str());
    // Gets the line out even where stderr has been given a buffer.
    std::fflush(stderr);
}

void throw_internal_error(std::string message, const char* file, int line) {
    throw InternalError(std::move(message), file, line);
}

}  // namespace velmarquist
