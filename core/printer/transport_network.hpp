#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/printer/transport.hpp"

namespace tavolin::printer {

// Raw TCP to a printer port (9100 as a rule). Each operation opens its own connection and closes it.
class NetworkPrinter final : public Printer {
public:
    NetworkPrinter(std::string address, std::uint16_t port, TransportDeadlines deadlines,
                   std::shared_ptr<PrinterStatusMemory> memory = nullptr);

    // Connects and writes the whole stream followed by the real-time status requests (DLE EOT 1, 2 and 4). A
    // printer that has answered them before must answer again before the deadline, with a status that is neither
    // offline, cover open nor out of paper; one that never has must take every byte and close or fall silent.
    Status print(std::span<const std::uint8_t> bytes, std::stop_token stop) override;
    // Connects and asks for the status: ready when the printer answers with a good status, or, for a printer
    // that has never answered, when it takes the connection.
    Status probe(std::stop_token stop) override;
    [[nodiscard]] std::string_view kind() const override { return "network"; }

private:
    std::string address_;
    std::uint16_t port_;
    TransportDeadlines deadlines_;
    std::shared_ptr<PrinterStatusMemory> memory_;
};

// A failure to reach the printer at all (connect deadline or refusal), as opposed to one during a document.
bool is_connect_failure(const Error& error);

}  // namespace tavolin::printer
