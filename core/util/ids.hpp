#pragma once

#include <string>
#include <string_view>

namespace tavolin {

// Random (version 4, RFC 4122 variant) UUID from the secure generator: 36 lowercase characters, 8-4-4-4-12.
std::string new_uuid();
// Same form as new_uuid().
std::string new_uid();

// Name-based (version 5, SHA-1) UUID of the bytes of `name` under `namespace_uuid`, in the same text form.
// The namespace is one of the program's fixed UUIDs; a text that is not a UUID gives the empty text.
std::string uuid_v5(std::string_view namespace_uuid, std::string_view name);

// True for the 8-4-4-4-12 hexadecimal form (either case).
bool is_uuid(std::string_view text);

}  // namespace tavolin
