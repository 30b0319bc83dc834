#pragma once

#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/arg_codec.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/refunds/refund.hpp"
#include "core/printer/payload.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

template <>
struct ArgCodec<refunds::RefundInput> {
    static Result<refunds::RefundInput> decode(const nlohmann::json& v, std::string_view field);
};

// The refund of a paid order: pos_refund_order.
void register_refund_commands(CommandTable& table);

// The refund/void right, the refund and the order's read-back in one hold of the lock; then the fiscal export in
// the background and the refund slip on the main printer, whose failure only reaches the print log. Answers the
// RefundResult.
Result<nlohmann::ordered_json> pos_refund_order(App& app, refunds::RefundInput input);

// The slip of a refund: the full refund lists no items; lines of no quantity are summed into "Diğer".
printer::Payload refund_slip(const printer::PayloadHeader& header, const refunds::RefundInput& input,
                             const refunds::RefundResult& result, const std::optional<orders::OrderRecord>& order,
                             const std::string& datetime);

}  // namespace tavolin::app
