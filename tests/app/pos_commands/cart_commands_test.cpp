/*
 * Runs the pos_cart commands against the cart_drafts table and checks both their answers and the
 * rows they leave. A mode has at most one active cart, which save creates or rewrites, load reads
 * and clear deletes. Park writes a parked row and removes the mode's active one, resume turns a
 * parked row back into the active cart, and discard deletes by id. The timestamps and the order of
 * the parked list rest on the fake clock, which starts at 10:00 UTC on 2026-03-01.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "app/pos_commands/business_commands.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class CartCommandsTest : public testing::CommandFixture {
protected:
    void SetUp() override { start(&register_business_commands); }

    // Uses EXPECT because a function that returns a value cannot use ASSERT. After a refusal it
    // returns a null JSON, and the test carries on with that.
    json answer(const std::string& name, json args = json::object()) {
        auto a = call(name, std::move(args));
        EXPECT_TRUE(a) << name << ": " << (a ? "" : a.error());
        return a ? json::parse(a->dump()) : json();
    }
    json park(std::string_view mode, std::string_view lines, json label = nullptr) {
        return answer("pos_cart_park", {{"mode", mode}, {"linesJson", lines}, {"label", label}});
    }
    // id, mode, status and label of every row, in id order.
    std::string rows() {
        // The inner COALESCE is needed because joining a NULL label with || makes the whole text
        // NULL, and group_concat skips NULLs, so an unlabelled cart would vanish. The outer one
        // turns an empty table into an empty text.
        return text(
            "SELECT COALESCE(group_concat(r, ' | '), '') FROM (SELECT id || ' ' || mode || ' ' || status || ' ' || "
            "COALESCE(label, '-') || ' ' || lines_json AS r FROM cart_drafts ORDER BY id)");
    }
    void fill_parked(int n, std::string_view mode) {
        for (int i = 0; i < n; ++i) {
            sql(
                fmt::format("INSERT INTO cart_drafts (label, status, mode, lines_json, created_at, updated_at) VALUES "
                            "('P{}', 'parked', '{}', '[1]', 'x', 'x')",
                            i, mode));
        }
    }
};

// Each round saves a cart in two modes and then sends a blank text for counter alone. The ikram
// save rewrites the same row from round to round, so its count stays 1.
TEST_F(CartCommandsTest, SaveStoresTheTextAsSentAndBlankFormsDelete) {
    // The four blank forms after a Unicode trim, each deleting the active cart of the mode only.
    for (const char* blank : {" [] ", "", "\u00a0\t", "{}", " null\n", "[]"}) {
        ASSERT_EQ(ok("pos_cart_save", {{"mode", "counter"}, {"linesJson", "[1]"}}).substr(0, 6), R"({"id":)");
        ASSERT_EQ(ok("pos_cart_save", {{"mode", "ikram"}, {"linesJson", "[2]"}}).substr(0, 6), R"({"id":)");
        EXPECT_EQ(ok("pos_cart_save", {{"mode", "counter"}, {"linesJson", blank}}), "null") << json(blank);
        EXPECT_EQ(count("SELECT COUNT(*) FROM cart_drafts WHERE mode = 'counter'"), 0) << json(blank);
        EXPECT_EQ(count("SELECT COUNT(*) FROM cart_drafts WHERE mode = 'ikram'"), 1) << json(blank);
    }
    EXPECT_EQ(ok("pos_cart_load", {{"mode", "counter"}}), "null");

    // "[ ]" is no blank form: stored exactly as sent, untrimmed; a second save rewrites the one row in place.
    sql("INSERT INTO meta VALUES ('active_staff_id', '7')");
    const json first = answer("pos_cart_save", {{"mode", "counter"}, {"linesJson", " [ ] "}});
    EXPECT_EQ(first["lines_json"], " [ ] ");
    EXPECT_EQ(first["created_at"], "2026-03-01T10:00:00+00:00");
    EXPECT_EQ(first["updated_at"], first["created_at"]);
    clock->advance(90s);
    // The active staff id is no longer a number, and the next save goes through with staff_id null
    // instead of failing. created_at stays at 10:00:00 while updated_at moves on by the 90
    // seconds.
    sql("UPDATE meta SET value = 'x' WHERE key = 'active_staff_id'");
    const std::string second = ok("pos_cart_save", {{"mode", "counter"}, {"linesJson", R"([{"id":3}])"}});
    EXPECT_EQ(second,
              fmt::format(R"({{"id":{},"label":null,"status":"active","mode":"counter",)"
                          R"("lines_json":"[{{\"id\":3}}]","staff_id":null,)"
                          R"("created_at":"2026-03-01T10:00:00+00:00","updated_at":"2026-03-01T10:01:30+00:00"}})",
                          first["id"].get<std::int64_t>()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM cart_drafts WHERE mode = 'counter'"), 1);
    EXPECT_EQ(ok("pos_cart_load", {{"mode", "counter"}}), second);

    EXPECT_EQ(ok("pos_cart_clear", {{"mode", "counter"}}), "null");
    EXPECT_EQ(ok("pos_cart_clear", {{"mode", "counter"}}), "null") << "nothing to clear is no failure";
    // The row left is the ikram cart from the loop; clearing counter does not touch it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cart_drafts"), 1);
}

TEST_F(CartCommandsTest, ParkLabelsRemovesTheActiveCartAndRefusesBlankOrTooMany) {
    EXPECT_EQ(err("pos_cart_park", {{"mode", "counter"}, {"linesJson", " [] "}, {"label", nullptr}}),
              "boş sepet park edilemez");
    // U+3000 is the ideographic space: the trim covers Unicode blanks, so this text counts as
    // empty.
    EXPECT_EQ(err("pos_cart_park", {{"mode", "counter"}, {"linesJson", "\u3000"}, {"label", "A"}}),
              "boş sepet park edilemez");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cart_drafts"), 0);

    // "{}" and "null" park like any other text; a label is trimmed, a blank or missing one counts the parked.
    EXPECT_EQ(park("counter", "{}", "  Masa yanı ")["label"], "Masa yanı");
    // The default label is the number of parked carts plus one. One is parked already, hence Park
    // 2, although that one is in another mode.
    EXPECT_EQ(park("ikram", "null")["label"], "Park 2");
    EXPECT_EQ(park("personel", "[3]", "Ayşe")["label"], "Ayşe");
    answer("pos_cart_save", {{"mode", "counter"}, {"linesJson", "[9]"}});
    answer("pos_cart_save", {{"mode", "ikram"}, {"linesJson", "[8]"}});
    const json fourth = park("counter", "[4]", " \t");
    // Three carts are parked, so this one is Park 4; the two active carts just saved do not count.
    // The label of a space and a tab trims to nothing and is treated as missing.
    EXPECT_EQ(fourth["label"], "Park 4");
    EXPECT_EQ(fourth["status"], "parked");
    EXPECT_EQ(fourth["updated_at"], fourth["created_at"]);
    EXPECT_EQ(ok("pos_cart_load", {{"mode", "counter"}}), "null") << "parking took the active cart off the screen";
    EXPECT_NE(ok("pos_cart_load", {{"mode", "ikram"}}), "null") << "other modes keep theirs";
    EXPECT_EQ(ok("pos_cart_parked_count"), "4");

    // The limit counts every mode: 20 parked elsewhere refuse a mode that has none parked.
    sql("DELETE FROM cart_drafts");
    fill_parked(20, "ikram");
    answer("pos_cart_save", {{"mode", "counter"}, {"linesJson", "[1]"}});
    EXPECT_EQ(err("pos_cart_park", {{"mode", "counter"}, {"linesJson", "[5]"}, {"label", nullptr}}),
              "en fazla 20 sepet park edilebilir — önce bekleyenlerden birini tamamlayın");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cart_drafts"), 21) << "nothing written, the active cart kept";
}

// Park has to add the parked row and delete the active one as a single step. The trigger makes the
// delete fail, so the command must report that error and undo its insert as well.
TEST_F(CartCommandsTest, AFailingDeleteInsideAParkLeavesNoParkedRow) {
    answer("pos_cart_save", {{"mode", "counter"}, {"linesJson", "[1]"}});
    sql("CREATE TRIGGER no_delete BEFORE DELETE ON cart_drafts BEGIN SELECT RAISE(ABORT, 'silme engellendi'); END");
    const std::string before = rows();
    EXPECT_NE(
        err("pos_cart_park", {{"mode", "counter"}, {"linesJson", "[1]"}, {"label", nullptr}}).find("silme engellendi"),
        std::string::npos);
    EXPECT_EQ(rows(), before) << "one basket is never both parked and active";
}

// A cart can be resumed only while its mode has no active row, since two active carts in one mode
// would break the rule that save and load work by.
TEST_F(CartCommandsTest, ResumeRefusalsLeaveBothRowsAndAResumedCartIsActive) {
    const json parked = park("counter", "[1]", "Bekleyen");
    const std::int64_t id = parked["id"];
    answer("pos_cart_save", {{"mode", "counter"}, {"linesJson", "[2]"}});
    const std::string before = rows();
    EXPECT_EQ(err("pos_cart_resume", {{"id", id}}), "ekranda dolu bir sepet var — önce onu tamamlayın veya park edin");
    EXPECT_EQ(rows(), before);
    // Even an active cart whose text is blank counts: the test is on the row, not its contents.
    sql("UPDATE cart_drafts SET lines_json = '[]' WHERE status = 'active'");
    EXPECT_EQ(err("pos_cart_resume", {{"id", id}}), "ekranda dolu bir sepet var — önce onu tamamlayın veya park edin");

    answer("pos_cart_clear", {{"mode", "counter"}});
    clock->advance(5s);
    const json resumed = answer("pos_cart_resume", {{"id", id}});
    EXPECT_EQ(resumed["status"], "active");
    // Resuming drops the label but keeps the row, its id and its created_at; updated_at alone
    // takes the new time.
    EXPECT_EQ(resumed["label"], nullptr);
    EXPECT_EQ(resumed["created_at"], parked["created_at"]);
    EXPECT_EQ(resumed["updated_at"], "2026-03-01T10:00:05+00:00");
    // The cart is active now, so a second resume of the same id is refused for its status; an id
    // that does not exist gets a message of its own.
    EXPECT_EQ(err("pos_cart_resume", {{"id", id}}), "bu sepet park edilmiş değil");
    EXPECT_EQ(err("pos_cart_resume", {{"id", id + 100}}), fmt::format("sepet bulunamadı: {}", id + 100));

    // Discard deletes whatever the status; an unknown id is no failure.
    EXPECT_EQ(ok("pos_cart_discard", {{"id", id}}), "null");
    EXPECT_EQ(ok("pos_cart_discard", {{"id", id}}), "null");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cart_drafts"), 0);
}

TEST_F(CartCommandsTest, TheParkedListIsNewestFirstOverAllModes) {
    const std::int64_t a = park("counter", "[1]")["id"];
    clock->advance(1s);
    const std::int64_t b = park("ikram", "[2]")["id"];
    clock->advance(1s);
    const std::int64_t c = park("counter", "[3]")["id"];
    answer("pos_cart_save", {{"mode", "personel"}, {"linesJson", "[4]"}});
    // An older cart touched later moves up.
    sql(fmt::format("UPDATE cart_drafts SET updated_at = '2026-03-01T10:00:09+00:00' WHERE id = {}", a));
    // Sorting is by updated_at, newest first: a at second 9, c at 2, b at 1. The active personel
    // cart is not listed.
    const json list = answer("pos_cart_list_parked");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], a);
    EXPECT_EQ(list[1]["id"], c);
    EXPECT_EQ(list[2]["id"], b);
    EXPECT_EQ(list[2]["mode"], "ikram");

    // A row that does not read fails the list; the count never fails.
    sql("UPDATE cart_drafts SET staff_id = 'kasa' WHERE id = " + std::to_string(b));
    // SQLite stores the text in staff_id, but the list cannot read it as an id and fails as a
    // whole. The count does not read that column, and it answers 0 even once the table is gone.
    EXPECT_FALSE(call("pos_cart_list_parked"));
    EXPECT_EQ(ok("pos_cart_parked_count"), "3");
    sql("DROP TABLE cart_drafts");
    EXPECT_EQ(ok("pos_cart_parked_count"), "0");
}

// The three cases are a missing text, a number where a text belongs and a text where a number
// belongs. The message names the argument at fault, and the table stays empty.
TEST_F(CartCommandsTest, ArgumentsOfTheWrongTypeAreRefusedBeforeAnyWrite) {
    EXPECT_NE(err("pos_cart_save", {{"mode", "counter"}}).find("linesJson"), std::string::npos);
    EXPECT_NE(err("pos_cart_park", {{"mode", 3}, {"linesJson", "[1]"}}).find("mode"), std::string::npos);
    EXPECT_NE(err("pos_cart_resume", {{"id", "1"}}).find("id"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cart_drafts"), 0);
}

}  // namespace
}  // namespace tavolin::app
