#pragma once

#include <string>
#include <utility>

namespace velmaro {

// What kind of failure a change of a data file met, for callers to act on without reading the
// message.
enum class FailureKind {
    Other,       // anything not named below
    Refused,     // the change was not made: it can not be made as asked (nothing was written)
    Conflict,    // records no longer hold the bytes expected (nothing was written)
    Io,          // the system failed to read or write the data file or its history; what had been
                 // written was put back
    HalfWritten, // the system failed, and putting back what had been written failed too
    Cancelled,   // stopped on request; what had been written was put back
    OutOfDate,   // an undo of a change that is no longer the one that was listed
    Unfinished,  // the history's last change of the file is not finished: the file must be
                 // recovered (opened again) first (nothing was written)
    Busy,        // a change under way holds the history, and the caller chose not to wait
};

// The outcome of an operation that can fail: either success, or a message for the user that names
// the file or value concerned and the reason, and the kind of failure.
class [[nodiscard]] Status {
public:
    static Status success() { return Status(); }
    static Status failure(std::string message) {
        return Status(FailureKind::Other, std::move(message));
    }
    static Status failure(FailureKind kind, std::string message) {
        return Status(kind, std::move(message));
    }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& message() const { return message_; }
    FailureKind kind() const { return kind_; }
    // The same failure, of another kind when this one's kind is Other.
    Status orKind(FailureKind kind) const {
        return Status(kind_ == FailureKind::Other ? kind : kind_, message_);
    }

private:
    Status() = default;
    Status(FailureKind kind, std::string message)
        : failed_(true), kind_(kind), message_(std::move(message)) {}

    bool failed_ = false;
    FailureKind kind_ = FailureKind::Other;
    std::string message_;
};

} // namespace velmaro
