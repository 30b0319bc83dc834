#pragma once

// The customer's slip of a counter sale (kind "customer_slip"), whole or one per business.

#include <vector>

#include "core/pos/orders/records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/printer/payload.hpp"

namespace tavolin::documents {

// The venue header, the order's lines with their business printers, its queue number, the time now, source
// "counter", the customer and payment method, and the order's totals.
printer::Payload customer_slip(store::Connection& conn, const orders::OrderRecord& order);

// One slip per business when the receipts are split and the lines span two or more businesses, else the slip;
// the discount is shared by line totals, and a business whose share is nothing gets no discount.
std::vector<printer::Payload> split_customer_slip(store::Connection& conn, printer::Payload slip);

}  // namespace tavolin::documents
