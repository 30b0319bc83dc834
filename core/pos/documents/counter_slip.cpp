/*
 * Turns an order pulled from the cloud into a counter slip without reading any stored order.
 * Amounts pass through sync::counter_amount before they are compared or printed, and the
 * StoreHandle form differs only in fetching the venue header first.
 */
#include "core/pos/documents/counter_slip.hpp"

#include <utility>

#include "core/pos/documents/bill_documents.hpp"

namespace tavolin::documents {

printer::Payload counter_slip_payload(printer::PayloadHeader header, const sync::CounterOrder& order) {
    printer::Payload p;
    p.kind = "counter_slip";
    p.header = std::move(header);
    p.meta.order_no = json::Json(order.order_no);
    // An order without a creation time leaves the field unset; the current time is not put in its
    // place.
    if (order.created_at) p.meta.datetime = format_local_datetime(*order.created_at);
    p.meta.source = "garson_counter";
    for (const auto& line : order.items) {
        printer::PayloadItem item;
        item.name = line.name_snapshot;
        item.qty = line.qty;
        if (const double unit = sync::counter_amount(line.unit_price); unit > 0) item.unit_price = unit;
        item.line_total = sync::counter_amount(line.line_total);
        item.note = line.line_note;
        item.service_type = "dinein";
        p.items.push_back(std::move(item));
    }
    p.note = order.note;
    printer::PayloadTotals totals;
    // The total is the order's own figure, not a sum of the lines, and no subtotal is set.
    totals.total = sync::counter_amount(order.total);
    // No discount_label: the renderer prints a plain "Indirim" then, not "Indirim (Indirim)".
    if (const double discount = sync::counter_amount(order.discount_total); discount > 0.001) {
        totals.discount = discount;
    }
    totals.currency = "TL";
    p.totals = std::move(totals);
    return p;
}

printer::Payload counter_slip_payload(const store::StoreHandle& store, const sync::CounterOrder& order) {
    return counter_slip_payload(receipt_header(store), order);
}

}  // namespace tavolin::documents
