#pragma once

// The counter slip of an order taken on a waiter terminal and pulled from the cloud (kind "counter_slip", titled
// "TEZGAH FISI" by the renderer).

#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/counter_orders.hpp"
#include "core/printer/payload.hpp"

namespace tavolin::documents {

// The venue header given, the order number, its time in the computer's own zone (a text that is not RFC 3339 as
// it came), source "garson_counter", the lines with their unit price only when above 0, the note, and totals with
// the discount (labelled "Indirim") only above 0.001. No VAT lines.
printer::Payload counter_slip_payload(printer::PayloadHeader header, const sync::CounterOrder& order);
// The same with the venue header of the settings.
printer::Payload counter_slip_payload(const store::StoreHandle& store, const sync::CounterOrder& order);

}  // namespace tavolin::documents
