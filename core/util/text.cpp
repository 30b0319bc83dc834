/*
 * Validates, repairs, trims, shortens and case-maps UTF-8 text. The validating, repairing and
 * clipping functions step through the bytes with utf8_sequence_length, while trimming and the
 * blank test decode with ICU's macros. Case mapping goes through map_case with an ICU map that
 * each thread opens on first use and then reuses. Ill-formed input is not an error: it is reported
 * as false, replaced, or passed over, depending on the function.
 */
#include "core/util/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/util/clip.hpp"

namespace tavolin {

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are not one
// (overlong forms, surrogates and values above U+10FFFF count as ill-formed).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    // char may be signed, and then bytes from 0x80 up would compare as negative numbers.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    // These bounds apply to the second byte only. Some lead bytes narrow them: after E0, a second
    // byte below A0 would encode a value under U+0800, which belongs in two bytes.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) {
            lo = 0xA0;  // overlong
        } else if (b0 == 0xED) {
            hi = 0x9F;  // surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) {
            lo = 0x90;  // overlong
        } else if (b0 == 0xF4) {
            hi = 0x8F;  // above U+10FFFF
        }
    } else {
        // Reached by stray continuation bytes (80 to BF), by C0 and C1, which could only start
        // overlong forms, and by F5 and up, which would exceed U+10FFFF.
        return 0;
    }
    // A sequence cut off by the end of the text is ill-formed. This test must precede the reads of
    // the following bytes.
    if (s.size() - i < len) {
        return 0;
    }
    if (byte(i + 1) < lo || byte(i + 1) > hi) {
        return 0;
    }
    for (std::size_t k = 2; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return len;
}

// Lets unique_ptr release the ICU handle, which for the thread_local maps below happens when their
// thread ends.
struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

enum class CaseDirection { upper, lower };

using CaseMap = std::unique_ptr<UCaseMap, CaseMapCloser>;

// A UCaseMap is not safe to share between threads; one per thread and locale keeps the call cheap. None when ICU
// could not open it.
UCaseMap* open_case_map(CaseMap& map, const char* locale) {
    if (!map) {
        UErrorCode status = U_ZERO_ERROR;
        map.reset(ucasemap_open(locale, 0, &status));
        // After a failed open the map stays empty, so the next call on this thread tries again.
        if (U_FAILURE(status)) map.reset();
    }
    return map.get();
}

UCaseMap* turkish_case_map() {
    thread_local CaseMap map;
    return open_case_map(map, "tr");
}

UCaseMap* root_case_map() {
    thread_local CaseMap map;
    return open_case_map(map, "");
}

// Failure is not reported: without a map, or on an ICU error, the caller gets the text back with
// its case unchanged.
std::string map_case(std::string_view utf8, UCaseMap* map, CaseDirection direction) {
    if (utf8.empty()) {
        return {};
    }
    if (map == nullptr) {
        return std::string(utf8);
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto in_len = static_cast<int32_t>(utf8.size());
    auto run = [&](char* out, int32_t capacity, UErrorCode* err) {
        return direction == CaseDirection::upper ? ucasemap_utf8ToUpper(map, out, capacity, utf8.data(), in_len, err)
                                                 : ucasemap_utf8ToLower(map, out, capacity, utf8.data(), in_len, err);
    };
    // Case mapping changes byte lengths (ı is two bytes, I one), so size the output first.
    std::string out(utf8.size() + 8, '\0');
    status = U_ZERO_ERROR;
    int32_t needed = run(out.data(), static_cast<int32_t>(out.size()), &status);
    // On overflow ICU returns the full length it needs, so the second run fits. The status has to
    // be cleared first, because ICU functions do nothing when entered with a failure code.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(needed), '\0');
        status = U_ZERO_ERROR;
        needed = run(out.data(), static_cast<int32_t>(out.size()), &status);
    }
    // An output that fills the buffer exactly, with no room for a terminating zero, is only a
    // warning to ICU and passes this test.
    if (U_FAILURE(status)) {
        return std::string(utf8);
    }
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Plain ASCII, most of any text, eight bytes at a time.
        if (std::uint64_t word = 0; bytes.size() - i >= 8) {
            std::memcpy(&word, bytes.data() + i, 8);
            // The mask picks the top bit of each of the eight bytes, so byte order does not
            // matter. If one is set, a single character is checked from i and the eight-byte step
            // is then tried again.
            if ((word & 0x8080808080808080) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (len == 0) {
            // U+FFFD in UTF-8. Moving on by one byte lets the scan pick up again at the next good
            // character; a cut-off E2 82 thus gives two replacements.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

// The ellipsis comes on top of max_chars and only when something was cut: with a limit of 2,
// "abcd" gives "ab…" and "ab" stays as it is. An ill-formed byte counts as one character.
std::string clip(std::string_view text, std::size_t max_chars) {
    std::size_t at = 0;
    for (std::size_t chars = 0; at < text.size(); ++chars) {
        if (chars == max_chars) return std::string(text.substr(0, at)) + "…";
        const std::size_t len = utf8_sequence_length(text, at);
        at += len == 0 ? 1 : len;
    }
    return std::string(text);
}

std::string trim(std::string_view utf8) { return std::string(trim_view(utf8)); }

std::string_view trim_view(std::string_view utf8) {
    const auto* data = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());

    int32_t begin = 0;
    while (begin < length) {
        // U8_NEXT advances the index it is given, so it works on a copy and begin moves only once
        // the character proves to be white space.
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(data, next, length, c);
        // c is negative for ill-formed bytes; they end the trimming and are kept.
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        begin = next;
    }
    int32_t end = length;
    // Going back stops at begin, so a text of nothing but white space, where begin has reached the
    // end, gives an empty view.
    while (end > begin) {
        int32_t prev = end;
        UChar32 c = 0;
        U8_PREV(data, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        end = prev;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_blank(std::string_view utf8) {
    const auto* data = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U8_NEXT(data, at, length, c);
        // Ill-formed bytes count as content, in step with trim_view.
        if (c < 0 || !u_isUWhiteSpace(c)) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t = trim(*text);
    if (t.empty()) return std::nullopt;
    return t;
}

std::string to_upper_tr(std::string_view utf8) { return map_case(utf8, turkish_case_map(), CaseDirection::upper); }
std::string to_lower_tr(std::string_view utf8) { return map_case(utf8, turkish_case_map(), CaseDirection::lower); }
std::string to_lower_root(std::string_view utf8) { return map_case(utf8, root_case_map(), CaseDirection::lower); }

std::string utf8_prefix(std::string_view utf8, std::size_t chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // A character begins at every byte that is not a continuation byte (10xxxxxx).
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            // Cutting where the next character begins never splits one: "çay" with chars 1 passes
            // over the second byte of ç and stops at "a", returning both bytes of "ç".
            if (seen == chars) return std::string(utf8.substr(0, i));
            ++seen;
        }
    }
    return std::string(utf8);
}

}  // namespace tavolin
