#pragma once

#include <cstdint>
#include <string>

#include "core/printer/payload.hpp"
#include "core/printer/printer_text.hpp"
#include "core/printer/receipt_builder.hpp"

namespace tavolin::printer {

// Lays out one document by its kind. Pure: everything printed comes from the record and the width.
ReceiptBuilder render_document(const Payload& payload, std::uint32_t width);

// The whole printer stream: initialise, code page PC857, left alignment, the body, three feeds, full cut.
Bytes render_for_printer(const Payload& payload, std::uint32_t width);

// The preview lines joined with line feeds, one after the last line too.
std::string render_preview(const Payload& payload, std::uint32_t width);

}  // namespace tavolin::printer
