#pragma once

// The bounds of the kinds of free text a person or a client sends, and how a refusal quotes what was sent.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavolin {

enum class TextKind {
    name,       // a person's, an account's, an item's or a table's name: one line
    note,       // a note on an order, a bill or an account: may run over several lines
    reason,     // why something was done (a void, a discount, a correction)
    phone,      // a telephone number: digits, blanks, "+", "-", "(", ")"
    client_id,  // an id a client makes (an idempotency key, a request id): printable ASCII
    path,       // a folder on this machine
};

struct TextBound {
    std::size_t max_chars;
    bool multi_line;  // line breaks and tabs allowed
};

// Every kind's bound, in one place.
TextBound text_bound(TextKind kind);

// The refusal of `text` sent as `label` ("Not", "Ad", "idemUid" …): not UTF-8, longer than its kind allows, or
// holding a NUL, a control character (line breaks and tabs only where the kind is multi-line) or a bidirectional
// control that would reorder what a person reads; for a phone or a client id, any character outside its form.
// None when it passes.
std::optional<std::string> text_refusal(std::string_view label, std::string_view text, TextKind kind);

// A caller's value quoted in a message: cut to 40 characters, every control character and byte that is no
// character written as \xNN and every other control (a line separator, a bidirectional control) as \uNNNN, so
// that a refusal never carries a NUL, a line break, a terminal sequence or text that reorders what follows it.
std::string echoed(std::string_view value);

// The text of a failure as a person reads it: English causes that come from the system, SQLite or the HTTP
// library replaced by Turkish words, addresses of the HTTP library's own detail left out. None when nothing of
// the sort is in it.
std::optional<std::string> turkish_causes(std::string_view text);

}  // namespace tavolin
