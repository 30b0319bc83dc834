#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/printer/transport.hpp"

namespace tavolin::printer {

// Raw TCP to a printer port (9100 as a rule). Each operation opens its own connection and closes it.
class NetworkPrinter final : public Printer {
public:
    NetworkPrinter(std::string address, std::uint16_t port, TransportDeadlines deadlines)
        : address_(std::move(address)), port_(port), deadlines_(deadlines) {}

    // Connects, writes the whole stream, shuts the sending side and closes; nothing is read.
    Status print(std::span<const std::uint8_t> bytes, std::stop_token stop) override;
    // Connects, asks for the printer status (DLE EOT 1) and waits briefly for a byte it does not look at: the
    // probe tells whether the printer takes a connection.
    Status probe(std::stop_token stop) override;
    [[nodiscard]] std::string_view kind() const override { return "network"; }

private:
    std::string address_;
    std::uint16_t port_;
    TransportDeadlines deadlines_;
};

// A failure to reach the printer at all (connect deadline or refusal), as opposed to one during a document.
bool is_connect_failure(const Error& error);

}  // namespace tavolin::printer
