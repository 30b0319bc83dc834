/*
 * Feeds one table of bad order lines to two entry points, a new counter sale and the edit of an
 * order already sold, and compares each refusal text with the one expected for that path. The edit
 * needs an existing order, so one is sold before the table runs. A snapshot taken ahead of the
 * loop must still match after it, so no refusal may leave a write behind.
 */
#include "core/pos/counter/line_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pos/counter/order_edit.hpp"
#include "tests/core/pos/counter/edit_fixture.hpp"

namespace tavolin::counter {
namespace {

class LineChecksTest : public testing::CounterEditFixture {
protected:
    std::string edit_refusal(std::int64_t id, std::vector<NewOrderItemInput> items, bool discount) {
        EditOrderInput in;
        in.payment_method = "nakit";
        in.items = std::move(items);
        if (discount) {
            in.discount_type = "percent";
            in.discount_value = 10;
        }
        return err(edit_counter_order(conn(), id, in, clock));
    }
    std::string sale_refusal(std::vector<NewOrderItemInput> items, bool discount) {
        auto in = sale("nakit", std::move(items));
        if (discount) {
            in.discount_type = "percent";
            in.discount_value = 10;
        }
        return refusal(in);
    }
};

// The sale and the edit share their line checks; what each refuses, and which refusal comes first, stays its own.
TEST_F(LineChecksTest, TheSaleAndTheEditKeepTheirOwnRefusals) {
    const auto queued = sold(sale("nakit", {line(1, "Çay", 1, 20)}));
    sql("UPDATE menu_items SET is_available = 0 WHERE id = 2");
    const std::string before = snapshot();

    const std::string off = "urun su an satista degil (taslak/stok-disi): Simit";
    const std::string no_right = "Bu işlem için yetkiniz yok (indirim kapalı)";
    struct Case {
        const char* name;
        // Written to cap_discount as 0 or 1. A price other than the menu's needs this right just
        // as a manual discount does: Çay at 25 is refused for the right, at 20 for its quantity.
        bool no_discount_right;
        bool discount;
        std::vector<NewOrderItemInput> lines;
        std::string sale;
        std::string edit;
    };
    // For Simit followed by item 99 the sale reports the unknown item although it comes second,
    // while the edit reports the switched-off Simit.
    const std::vector<Case> cases = {
        {"empty", false, false, {}, "bos siparis gonderilemez", "bos siparis kaydedilemez"},
        {"quantity before a switched-off item",
         false,
         false,
         {line(2, "Simit", 1, 15), line(1, "Çay", 10000, 20)},
         "kalem adedi 1-9999 araliginda olmali: Çay",
         "kalem adedi 1-9999 araliginda olmali: Çay"},
        {"price", false, false, {line(1, "Çay", 1, -1)}, "kalem fiyati gecersiz: Çay", "kalem fiyati gecersiz: Çay"},
        {"switched off", false, false, {line(2, "Simit", 1, 15)}, off, off},
        {"unknown item before a switched-off one",
         false,
         false,
         {line(2, "Simit", 1, 15), line(99, "Yok", 1, 5)},
         "urun bulunamadi: 99",
         off},
        {"manual discount without the right, empty", true, true, {}, no_right, no_right},
        {"other price without the right, bad quantity", true, false, {line(1, "Çay", 0, 25)}, no_right, no_right},
        {"menu price needs no right",
         true,
         false,
         {line(1, "Çay", 0, 20)},
         "kalem adedi 1-9999 araliginda olmali: Çay",
         "kalem adedi 1-9999 araliginda olmali: Çay"},
    };
    for (const auto& c : cases) {
        // Set on each pass, since the setting would otherwise carry over from the case before.
        put("cap_discount", c.no_discount_right ? "0" : "1");
        EXPECT_EQ(sale_refusal(c.lines, c.discount), c.sale) << c.name;
        EXPECT_EQ(edit_refusal(queued, c.lines, c.discount), c.edit) << c.name;
    }
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace tavolin::counter
