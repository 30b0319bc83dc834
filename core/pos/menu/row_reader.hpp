#pragma once

#include <type_traits>
#include <utility>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::menu::detail {

// Reads the current row's columns, left to right, into the fields by their types; the first failed read is
// returned and the fields after it are left alone.
template <class... T>
Status read_row(const store::Statement& stmt, T&... out) {
    int column = 0;
    Status status;
    auto one = [&](auto& field) {
        auto v = stmt.get<std::remove_cvref_t<decltype(field)>>(column++);
        if (!v) {
            status = fail(std::move(v.error()));
            return false;
        }
        field = std::move(*v);
        return true;
    };
    (void)(one(out) && ...);
    return status;
}

}  // namespace tavolin::menu::detail
