#pragma once

#include "records/status.h"

#include <utility>
#include <variant>

namespace velmaro {

// A value, or the Status of the failure that kept it from being made. Shaped like std::expected
// (has_value, value, error) so that moving to it later is a rename.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : content_(std::in_place_index<0>, std::move(value)) {}
    Result(Status failure) : content_(std::in_place_index<1>, std::move(failure)) {}

    bool has_value() const { return content_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(content_); }
    const T& value() const& { return std::get<0>(content_); }
    T&& value() && { return std::get<0>(std::move(content_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The failure; only when there is no value.
    const Status& error() const { return std::get<1>(content_); }

private:
    std::variant<T, Status> content_;
};

} // namespace velmaro
