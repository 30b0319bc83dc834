/*
 * Puts image bytes into the share folder under a name the caller only suggests. save_share_image
 * checks the size before it touches the disk, creates the folder if needed, and has
 * share_image_file_name cut the suggestion down to one bare file name, so the target lies directly
 * in that folder. A name problem never fails the call, since the default name steps in; a bad
 * size, folder or write does.
 */
#include "core/pos/backup/share_image.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <system_error>

#include "core/util/text.hpp"
#include "platform/file_access.hpp"

namespace tavolin::backup {
namespace {

// Digits need their own test because ICU's alphabetic property does not cover decimal digits.
bool is_kept(UChar32 c) {
    if (c == '-' || c == '.' || c == '_') return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::filesystem::path share_dir(const std::filesystem::path& data_dir) { return data_dir / "paylasim"; }

std::string share_image_file_name(std::string_view requested) {
    // Only the last component counts: "a/b.png" gives "b.png", while "a/" has an empty one and
    // ends at the default name.
    const std::filesystem::path p{std::string(requested)};
    const std::string last = p.filename().string();
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) {
        return std::string(kDefaultShareImageName);
    }
    std::string kept;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(last.data());
    const auto length = static_cast<std::int32_t>(last.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT has moved `i` past the whole character, so the bytes from `start` to `i` are
        // copied together and a multi-byte letter is never split: "gün sonu.png" becomes
        // "günsonu.png".
        if (c >= 0 && is_kept(c))
            kept.append(last, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
    // Dots alone would name the folder itself or its parent.
    if (kept.empty() || kept == "." || kept == "..") return std::string(kDefaultShareImageName);
    return kept;
}

Result<std::filesystem::path> save_share_image(const std::filesystem::path& data_dir, std::string_view file_name,
                                               const std::vector<std::uint8_t>& bytes) {
    // The upper bound is inclusive: exactly 10 MiB is accepted.
    if (bytes.empty() || bytes.size() > kMaxShareImageBytes) {
        return fail(
            fmt::format("görsel boyutu geçersiz (0-{} MB aralığında olmalı)", kMaxShareImageBytes / 1024 / 1024));
    }
    const std::filesystem::path folder = share_dir(data_dir);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fmt::format("klasör oluşturulamadı: {}", ec.message()));
    const std::filesystem::path target = folder / share_image_file_name(file_name);
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto s = platform::write_file_atomic(target, content); !s) {
        return fail(fmt::format("görsel yazılamadı: {:#}", s.error()));
    }
    return target;
}

}  // namespace tavolin::backup
