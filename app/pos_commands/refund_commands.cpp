/*
 * Refunds a paid order and prints the slip for it. The command does its guard, the refund and the
 * reads the slip needs inside one unit, keeping the order and the receipt header in locals that
 * outlive it. The fiscal flush and the print come after that unit, so a slow or failed printer
 * cannot undo the refund or change the answer.
 */
#include "app/pos_commands/refund_commands.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/printing_commands.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/pos/documents/bill_documents.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/util/text.hpp"

namespace tavolin::app {

// The command layer names the argument itself.
Result<refunds::RefundInput> ArgCodec<refunds::RefundInput>::decode(const nlohmann::json& v, std::string_view) {
    return refunds::read_refund_input(v);
}

printer::Payload refund_slip(const printer::PayloadHeader& header, const refunds::RefundInput& input,
                             const refunds::RefundResult& result, const std::optional<orders::OrderRecord>& order,
                             const std::string& datetime) {
    printer::Payload slip;
    slip.kind = "refund_slip";
    slip.header = header;
    if (order) {
        // The queue number is preferred; an order without one is identified by its local
        // reference.
        slip.meta.order_no = order->queue_no ? json::Json(*order->queue_no) : json::Json(order->local_order_ref);
    }
    slip.meta.datetime = datetime;
    slip.meta.payment_method = result.method;

    if (!input.full) {
        double rest = 0;
        for (const auto& line : input.lines) {
            // A line of quantity 2 and amount 100 prints as its own item. Lines of quantity 0 with
            // amounts 15 and 5 add up to one item of quantity 1 and total 20; a line below
            // quantity 1 with no positive amount is dropped.
            if (line.qty >= 1) {
                printer::PayloadItem item;
                item.qty = line.qty;
                item.name = line.name;
                item.line_total = line.amount;
                slip.items.push_back(std::move(item));
            } else if (line.amount > 0) {
                rest += line.amount;
            }
        }
        if (rest > 0) {
            printer::PayloadItem item;
            item.qty = 1;
            item.name = "Diğer";
            item.line_total = rest;
            slip.items.push_back(std::move(item));
        }
    }

    std::vector<std::string> notes;
    // Trimming only decides whether there is a reason; the text is printed as it was entered.
    if (input.reason && !trim(*input.reason).empty()) notes.push_back(fmt::format("Neden: {}", *input.reason));
    if (input.stock_disposition == "waste") notes.emplace_back("Urun zayi (fire) olarak defterlendi.");
    if (input.stock_disposition == "restock") notes.emplace_back("Urun stoga geri eklendi.");
    if (!notes.empty()) slip.note = fmt::format("{}", fmt::join(notes, "\n"));

    printer::PayloadTotals totals;
    // The total is the amount the refund itself returned, not a sum of the items above, so it also
    // holds for a full refund, which lists none.
    totals.total = result.amount;
    slip.totals = totals;
    return slip;
}

Result<nlohmann::ordered_json> pos_refund_order(App& app, refunds::RefundInput input) {
    const auto clock = clock_of(app);
    std::optional<orders::OrderRecord> order;
    printer::PayloadHeader header;
    auto result = unit(app, [&](store::Connection& c) -> Result<refunds::RefundResult> {
        if (auto s = staff::require_capability(c, staff::CapabilityKind::void_); !s) return fail(std::move(s.error()));
        auto refunded = refunds::refund_order(c, input, *clock);
        if (!refunded) return refunded;
        // The refund stands even when this read fails: order stays empty and the slip goes out
        // without an order number.
        if (auto read = orders::order_by_id(c, input.order_local_id)) order = std::move(*read);
        header = documents::receipt_header(c);
        return refunded;
    });
    if (!result) return fail(std::move(result.error()));

    spawn_fiscal_flush(app);
    auto agent = app.state().get<agent::AgentHandle>();
    const config::Config config = agent::current_config(agent.get());
    const auto slip = refund_slip(header, input, *result, order, documents::receipt_timestamp(clock->now()));
    print_after_commit("iade fisi basilamadi (yutuldu)", [&] { return print_to_target(app, config, slip); });
    return refunds::to_json(*result);
}

void register_refund_commands(CommandTable& table) { table.printing("pos_refund_order", {"input"}, &pos_refund_order); }

}  // namespace tavolin::app
