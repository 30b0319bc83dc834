/*
 * Gives the counter tests a two-item menu, a builder for sale inputs and a way to run a sale
 * against the fixture's database and its shared fake clock.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/pos/counter/counter_sale.hpp"
#include "core/runtime/clock.hpp"
#include "tests/core/pos/bills/bills_fixture.hpp"

namespace tavolin::counter::testing {

// An open day, "Çay" at 20 on the menu and a fake clock in that day.
class CounterFixture : public bills::testing::BillsFixture {
protected:
    void SetUp() override {
        BillsFixture::SetUp();
        add_menu_item(1, "Çay", 20);
        add_menu_item(2, "Simit", 15);
    }

    static CreateOrderInput sale(std::string method, std::vector<NewOrderItemInput> items) {
        CreateOrderInput in;
        in.payment_method = std::move(method);
        in.items = std::move(items);
        return in;
    }

    Result<CounterSale> sell(const CreateOrderInput& input) { return record_counter_sale(conn(), input, clock); }

    // A success gives "ok" and has stored the sale by then, so a test that expects a refusal can
    // compare the text and then count rows.
    std::string refusal(const CreateOrderInput& input) {
        auto out = sell(input);
        return out ? std::string("ok") : out.error().full();
    }

    FakeClock clock{store::testing::at("2026-03-01T10:30:00Z")};
};

}  // namespace tavolin::counter::testing
