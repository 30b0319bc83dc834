#include "core/pos/fiscal/event_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pos/store/open.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"

namespace tavolin::fiscal {
namespace {

class EventRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = store::Connection::open(":memory:", store::kPosDbOpenFlags);
        ASSERT_TRUE(opened) << opened.error().full();
        conn_.emplace(std::move(*opened));
    }

    // The first row of `select` through `read`; a query with no row fails the test.
    template <class T, class Read>
    Result<T> one(std::string_view select, Read read) {
        auto row = store::first_row<T>(*conn_, select, read);
        if (!row) return fail(std::move(row.error()));
        EXPECT_TRUE(row->has_value()) << select;
        if (!row->has_value()) return fail("no row");
        return std::move(**row);
    }

    template <class T, class Read>
    T ok(std::string_view select, Read read) {
        auto r = one<T>(select, read);
        EXPECT_TRUE(r) << select << ": " << (r ? "" : r.error().full());
        return r ? *r : T{};
    }

    std::optional<store::Connection> conn_;
};

// One good row and the bad rows each reader must refuse: a NULL where none is allowed, a real in an integer
// column, a text in a REAL column.
TEST_F(EventRowsTest, EachReaderTakesItsGoodRowAndRefusesBadOnes) {
    EXPECT_TRUE(one<json::Json>("SELECT 'Çay', 2, 1.005, 2.01, NULL", fiscal_line_from_row));
    for (const char* bad :
         {"SELECT 'Çay', 2.0, 1.0, 2.0, 10", "SELECT 'Çay', 2, NULL, 2.0, 10", "SELECT 'Çay', 2, 1.0, 2.0, '10'"}) {
        EXPECT_FALSE(one<json::Json>(bad, fiscal_line_from_row)) << bad;
    }
    EXPECT_TRUE(one<FiscalEvent>("SELECT 1, 'sale', NULL, NULL, '{}', 't', NULL, 'pending', 1, NULL, NULL, ''",
                                 fiscal_event_from_row));
    for (const char* bad : {"SELECT 1, 'sale', NULL, NULL, '{}', 't', NULL, 'pending', 1.0, NULL, NULL, ''",
                            "SELECT 1, 'sale', NULL, NULL, '{}', 't', NULL, 'pending', 1, NULL, NULL, NULL"}) {
        EXPECT_FALSE(one<FiscalEvent>(bad, fiscal_event_from_row)) << bad;
    }
}

TEST_F(EventRowsTest, ConversionsAndFields) {
    // Kuruş without the nudge: 1.005 is stored as a hair under it, while the money rounding reads it as 1.01.
    const auto line = ok<json::Json>("SELECT 'Çay', 2, 1.005, 2.01, NULL", fiscal_line_from_row);
    EXPECT_EQ(line.dump(), R"({"line_total_kurus":201,"name":"Çay","qty":2,"unit_price_kurus":100,"vat":null})");
    EXPECT_EQ(round2(1.005), 1.01);
    EXPECT_EQ(ok<json::Json>("SELECT 'x', 1, 1.0, 1.0, 8", fiscal_line_from_row)["vat"], 8.0);

    const auto event = ok<FiscalEvent>("SELECT 7, 'sale', 3, NULL, '{}', 't', NULL, 'pending', 2, 11, 'g', 'B'",
                                       fiscal_event_from_row);
    EXPECT_EQ(event.id, 7);
    EXPECT_EQ(event.order_local_id, 3);
    EXPECT_EQ(event.day_session_id, std::nullopt);
    EXPECT_EQ(event.business_z_no, 11);
    EXPECT_EQ(event.business_code, "B");
}

}  // namespace
}  // namespace tavolin::fiscal
