/*
 * Escapes text for HTML in one pass, so an ampersand written by a replacement is not escaped
 * again.
 */
#pragma once

#include <string>
#include <string_view>

namespace tavolin::cloud_sim {

// Text put into the stand-in's HTML pages.
inline std::string escape_html(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            // Bytes of multi-byte UTF-8 characters land here unchanged, since the five escaped
            // characters are ASCII and never occur inside them.
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace tavolin::cloud_sim
