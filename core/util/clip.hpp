#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavolin {

// A caller's value quoted in a message: at most `max_chars` characters (ill-formed bytes count one each and
// are kept as they are), then "…" when something was cut.
std::string clip(std::string_view text, std::size_t max_chars = 100);

}  // namespace tavolin
