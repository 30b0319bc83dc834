// Every statement a sync pass runs under the store, as SQLite plans it: none may walk the bills, orders, order lines
// or the outbox from end to end, nor sort the outbox, since a venue's history only grows. The statements are taken
// from SQLite's own trace of a real pass against the fake cloud, so a step added later is checked without being
// listed here.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/pos/sync/sync_cycle.hpp"
#include "tests/core/pos/sync/sync_test_support.hpp"
#include "tests/support/cloud_capabilities.hpp"
#include "tests/support/head_office.hpp"
#include "tools/cloud-sim/outbox_model.hpp"

namespace tavolin::sync {
namespace {

using namespace testing;
using test::Answer;
using Json = nlohmann::json;

// The tables that grow with the venue's history: the bills, orders, lines and the outbox first of all, and the
// ledgers beside them.
const std::set<std::string> kHistoryTables = {"sessions",     "orders",           "order_items",     "sync_queue",
                                              "sync_acks",    "session_payments", "remote_orders",   "stock_movements",
                                              "expenses",     "print_log",        "ar_transactions", "cash_movements",
                                              "fiscal_events"};

struct PlanRow {
    int id = 0;
    int parent = 0;
    std::string detail;
};

std::vector<PlanRow> query_plan(sqlite3* db, const std::string& sql) {
    std::vector<PlanRow> rows;
    sqlite3_stmt* stmt = nullptr;
    const std::string explain = "EXPLAIN QUERY PLAN " + sql;
    if (sqlite3_prepare_v2(db, explain.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << "\n" << sql;
        return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
        rows.push_back({sqlite3_column_int(stmt, 0), sqlite3_column_int(stmt, 1), text != nullptr ? text : ""});
    }
    sqlite3_finalize(stmt);
    return rows;
}

// The names under which the statement reads each history table: the table's own and its aliases.
std::map<std::string, std::string> history_names(const std::string& sql) {
    static const std::set<std::string> kNotAlias = {
        "WHERE", "SET",   "ON",   "JOIN", "LEFT",    "CROSS",   "INNER",    "GROUP", "ORDER",
        "LIMIT", "USING", "AND",  "OR",   "INDEXED", "VALUES",  "AS",       "NOT",   "UNION",
        "WHEN",  "THEN",  "ELSE", "END",  "SELECT",  "DEFAULT", "RETURNING"};
    static const std::regex kRef(R"(\b(FROM|JOIN|UPDATE|INTO)\s+(\w+)(?:\s+(?:AS\s+)?(\w+))?)", std::regex::icase);
    std::map<std::string, std::string> names;
    for (std::sregex_iterator it(sql.begin(), sql.end(), kRef), end; it != end; ++it) {
        const std::string table = (*it)[2];
        if (!kHistoryTables.contains(table)) continue;
        names[table] = table;
        std::string alias = (*it)[3];
        std::string upper = alias;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!alias.empty() && !kNotAlias.contains(upper)) names[alias] = table;
    }
    return names;
}

// What is wrong with the plan of one statement; empty when nothing is.
std::vector<std::string> plan_faults(sqlite3* db, const std::string& sql) {
    std::vector<std::string> faults;
    const auto names = history_names(sql);
    if (names.empty()) return faults;
    const std::vector<PlanRow> plan = query_plan(db, sql);
    static const std::regex kAccess(R"(^(SCAN|SEARCH) (\w+)\b)");
    static const std::regex kIndexKey(R"(USING (?:COVERING )?INDEX (\w+) \(([^)]*)\))");
    std::map<int, std::set<std::string>> read_by_scope;  // parent row -> history tables it reads
    for (const PlanRow& row : plan) {
        std::smatch m;
        if (!std::regex_search(row.detail, m, kAccess)) continue;
        const auto found = names.find(m[2]);
        if (found == names.end()) continue;
        read_by_scope[row.parent].insert(found->second);
        if (m[1] == "SCAN") faults.push_back(fmt::format("{} walks {}", row.detail, found->second));
        // Two searches that are walks all the same: every outbox row of a kind, sent or not, and every bill a
        // table ever had.
        std::smatch key;
        if (std::regex_search(row.detail, key, kIndexKey)) {
            const bool all_of_a_kind =
                found->second == "sync_queue" && key[1] == "idx_sync_entity" && key[2] == "entity_type=?";
            const bool all_of_a_table = found->second == "sessions" && key[2] == "table_id=?";
            if (all_of_a_kind || all_of_a_table) {
                faults.push_back(fmt::format("{} walks the history of {}", row.detail, found->second));
            }
        }
    }
    for (const PlanRow& row : plan) {
        if (!row.detail.starts_with("USE TEMP B-TREE")) continue;
        if (read_by_scope[row.parent].contains("sync_queue")) faults.push_back(row.detail + " over sync_queue");
    }
    return faults;
}

// Collects the text of every statement the connection starts, triggers' bodies aside.
int collect_statement(unsigned type, void* context, void* statement, void* text) {
    if (type != SQLITE_TRACE_STMT) return 0;
    const char* expanded = static_cast<const char*>(text);
    if (expanded != nullptr && std::string_view(expanded).starts_with("--")) return 0;
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql != nullptr) static_cast<std::set<std::string>*>(context)->insert(sql);
    return 0;
}

class PassPlansTest : public PairedDb {
public:
    void SetUp() override {
        PairedDb::SetUp();
        seed_history();
        script_cloud();
    }

    // A few weeks of a venue: closed bills before and inside the backfill's week, some voided, edited, paid later,
    // merged, written off, transferred and reopened; their outbox rows, mostly sent, a few still waiting, dead or
    // denied; an open bill on each table with an unsent order; stock, an account, old print-log rows.
    void seed_history() {
        const std::string recent = format_rfc3339(clock.now() - std::chrono::hours(24 * 2));
        const std::string old = format_rfc3339(clock.now() - std::chrono::hours(24 * 20));
        exec(fmt::format(R"sql(
BEGIN;
INSERT INTO tables (id, table_no, status, updated_at, online_paid, payment_lock) VALUES
    (1, '1', 'available', 'x', 0, 0), (2, '2', 'available', 'x', 5, 1), (3, '3', 'available', 'x', 0, 0);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO sessions (local_id, server_id, table_id, table_no, status, opened_at, closed_at, total)
    SELECT i, 1000 + i, 1 + i % 3, '' || (1 + i % 3), 'closed', CASE WHEN i > 290 THEN '{0}' ELSE '{1}' END,
           CASE WHEN i > 290 THEN '{0}' ELSE '{1}' END, 100 FROM n;
UPDATE sessions SET status = 'written_off' WHERE local_id IN (298, 40);
UPDATE sessions SET status = 'merged' WHERE local_id IN (299, 41);
INSERT INTO sessions (local_id, table_id, table_no, status, opened_at, transfer_rev, reopen_rev) VALUES
    (301, 1, '1', 'open', '{0}', 1, 0), (302, 2, '2', 'open', '{0}', 0, 1), (303, 3, '3', 'open', '{0}', 0, 0);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 606)
INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, status, created_at,
                    server_id, uid, total, subtotal)
    SELECT i, 1 + (i - 1) / 2, 1, i, 'R' || i, 'sent', CASE WHEN i > 580 THEN '{0}' ELSE '{1}' END, 5000 + i,
           'u-' || i, 50, 50 FROM n;
UPDATE orders SET status = 'void' WHERE local_id IN (590, 20);
UPDATE orders SET updated_rev = 2 WHERE local_id IN (591, 21);
UPDATE orders SET paid_at = '{0}' WHERE local_id IN (592, 22);
UPDATE orders SET merged_from_session_id = 299, session_local_id = 298 WHERE local_id = 597;
UPDATE orders SET server_id = NULL WHERE local_id > 600;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 606)
INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total) SELECT i, 'Çay', 2, 25, 50 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at, synced_at)
    SELECT 'order', i, 'order.create', '{{}}', 'o' || i, CASE WHEN i > 580 THEN '{0}' ELSE '{1}' END,
           CASE WHEN i > 580 THEN '{0}' ELSE '{1}' END FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at, synced_at)
    SELECT 'session', i, 'session.close', '{{}}', 'c' || i, '{1}', '{1}' FROM n WHERE i <= 290;
INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at,
                        attempts, last_error) VALUES
    ('order', 601, 'order.create', '{{"total":50}}', 'o601', '{0}', 0, NULL),
    ('order', 603, 'order.create', '{{"total":50}}', 'o603', '{0}', 0, NULL),
    ('order', 605, 'order.create', '{{"total":50}}', 'o605', '{0}', 0, NULL),
    ('session', 301, 'session.create', '{{}}', 's301', '{0}', 0, NULL),
    ('order', 601, 'order.status', '{{"status":"served"}}', 'st601', '{0}', 0, NULL),
    ('day', 1, 'day.open', '{{}}', 'day-open:1', '{0}', 0, NULL),
    ('order', 12, 'order.create', '{{}}', 'dead12', '{1}', 50, 'HTTP 500'),
    ('stock_item', 1, 'stock.upsert', '{{"uid":"st-1"}}', 'st-1:2', '{0}', 0, 'yetki:stok'),
    ('menu_item', 1, 'menu.upsert', '{{"uid":"m-1"}}', 'm-1:2', '{0}', 0, NULL),
    ('ar_account', 1, 'ar.upsert', '{{"uid":"a-1"}}', 'a-1:2', '{0}', 0, NULL);
INSERT INTO sync_acks (entity_type, entity_local_id, operation, acked_at) VALUES ('order', 21, 'order.update.rev2', '{1}');
UPDATE orders SET session_local_id = 301 WHERE local_id IN (601, 602);
UPDATE orders SET session_local_id = 302 WHERE local_id IN (603, 604);
UPDATE orders SET session_local_id = 303 WHERE local_id IN (605, 606);
INSERT INTO stock_items (uid, name, unit, qty_on_hand, updated_at) VALUES ('st-1', 'Çay', 'kg', 3, '{0}');
INSERT INTO stock_movements (uid, stock_item_id, delta, reason, created_at) VALUES ('mv-1', 1, -1, 'sale', '{0}');
INSERT INTO expenses (uid, supplier, category, amount_cents, payment_method, created_at) VALUES
    ('e-1', 'Manav', 'gida', 12000, 'nakit', '{1}'), ('e-2', 'Manav', 'gida', 8000, 'nakit', '{0}');
INSERT INTO remote_orders (server_id, table_id, session_status, status, source, total, items_json)
    VALUES (70, 1, 'open', 'new', 'qr', 10, '[]');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
INSERT INTO print_log (kind, ok, created_at, day) SELECT 'order_ticket', 1, '2025-10-01T10:00:00+00:00', '2025-10-01'
    FROM n;
COMMIT;
)sql",
                         recent, old));
    }

    // Every endpoint of a pass answers as the cloud would: the outbox targets and the head office's exchanges from
    // the stand-in's models, the pulls with a little of everything they read.
    void script_cloud() {
        test::script_capabilities(cloud, {});
        cloud.script(
            "GET", "/api/v1/pos/staff",
            Answer::json(
                200,
                {{"data",
                  {{"staff",
                    {{{"id", 5}, {"name", "Ayşe"}, {"email", "a@x"}, {"role", "cashier"}, {"is_active", true}}}}}}}));
        cloud.script("GET", "/api/v1/pos/tables",
                     Answer::json(200, {{"data",
                                         {{{"id", 1}, {"table_no", "1"}, {"payment_lock", true}},
                                          {{"id", 2}, {"table_no", "2"}, {"online_paid", 5}, {"payment_lock", true}},
                                          {{"id", 3}, {"table_no", "3"}, {"online_paid", 9.5}}}}}));
        cloud.script("GET", "/api/v1/pos/orders/pull",
                     Answer::json(200, {{"orders",
                                         {{{"id", 70}, {"table_id", 2}, {"total", 10}, {"status", "new"}},
                                          {{"id", 71}, {"table_id", 3}, {"total", 12}, {"status", "new"}}}},
                                        {"has_more", false},
                                        {"cursor", "c1"}}));
        cloud.script("POST", "/api/v1/pos/businesses/sync", Answer::json(200, {{"businesses", Json::array()}}));
        cloud.script("POST", "/api/v1/pos/expenses/sync", Answer::json(200, {{"skipped", Json::array()}}));
        cloud.set_responder([this](const test::RecordedRequest& r) -> std::optional<Answer> {
            if (r.method != "POST") return std::nullopt;
            if (r.path == test::kMenuSyncRoute) return Answer::json(200, menu.exchange(r.json()));
            if (r.path == test::kStockSyncRoute) return Answer::json(200, stock.exchange(r.json()));
            if (r.path == test::kArSyncRoute) return Answer::json(200, accounts.exchange(r.json()));
            if (auto answer = outbox.apply(r.path, r.body)) return Answer::json(answer->status, answer->body);
            return std::nullopt;
        });
    }
    void TearDown() override {
        cloud.set_responder(nullptr);
        PairedDb::TearDown();
    }

    FakeClock clock{at(100 * 86'400)};
    cloud_sim::OutboxModel outbox;
    cloud_sim::MenuModel menu;
    cloud_sim::StockModel stock;
    cloud_sim::AccountModel accounts;
};

TEST_F(PassPlansTest, NoStatementOfAPassWalksTheHistoryOrSortsTheOutbox) {
    std::set<std::string> statements;
    sqlite3* db = conn().raw();
    ASSERT_EQ(sqlite3_trace_v2(db, SQLITE_TRACE_STMT, collect_statement, &statements), SQLITE_OK);
    auto state = run_sync_cycle(*handle, paired, clock);
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    ASSERT_TRUE(state) << state.error().full();
    EXPECT_EQ(state->last_error, std::nullopt) << "a step failed, so its statements may not have run";

    // Every step ran its statements: the pass reached each of its tables.
    for (const char* table : {"sync_queue", "sync_acks", "tables", "remote_orders", "staff", "menu_items",
                              "stock_items", "stock_movements", "ar_accounts", "businesses", "expenses", "print_log"}) {
        const std::regex word(fmt::format(R"(\b{}\b)", table));
        EXPECT_TRUE(std::any_of(statements.begin(), statements.end(),
                                [&](const std::string& sql) { return std::regex_search(sql, word); }))
            << "no statement of the pass reads " << table;
    }
    for (const std::string& sql : statements) {
        for (const std::string& fault : plan_faults(db, sql)) ADD_FAILURE() << fault << "\n  in: " << sql;
    }
}

// The check itself: a statement that walks a history table or sorts the outbox is caught (the statements the pass
// ran before: the held-table look, the push's batch read), one that follows an index is not.
TEST_F(PassPlansTest, TheCheckCatchesAWalkAndASortAndPassesAnIndexedRead) {
    sqlite3* db = conn().raw();
    struct Case {
        const char* sql;
        bool faulty;
    };
    const std::vector<Case> cases = {
        {"SELECT 1 FROM sessions s WHERE s.closed_at LIKE '2026%'", true},
        {"SELECT id FROM sync_queue WHERE synced_at IS NULL ORDER BY created_at LIMIT 1", true},
        {"UPDATE order_items SET qty = 1 WHERE name_snapshot = 'x'", true},
        // The held-table look that read every bill of the table and every order row ever queued.
        {"SELECT 1 FROM sessions s WHERE s.table_id = ?1 AND (EXISTS (SELECT 1 FROM sync_queue q WHERE q.synced_at IS "
         "NULL AND q.entity_type = 'session' AND q.entity_local_id = s.local_id) OR EXISTS (SELECT 1 FROM sync_queue "
         "q JOIN orders o ON o.local_id = q.entity_local_id WHERE q.synced_at IS NULL AND q.entity_type = 'order' AND "
         "o.session_local_id = s.local_id)) LIMIT 1",
         true},
        {"SELECT 1 FROM sessions WHERE table_id = ?1 AND status = 'open' LIMIT 1", false},
        {"SELECT id, entity_type FROM sync_queue WHERE synced_at IS NULL AND attempts < 50 ORDER BY operation = "
         "'day.open', id LIMIT 50",
         true},
        {"SELECT 1 FROM orders o JOIN sessions s ON s.local_id = o.session_local_id WHERE o.local_id = ?1", false},
        {"SELECT id FROM sync_queue INDEXED BY idx_sync_pending WHERE synced_at IS NULL AND id > ?1 ORDER BY id",
         false},
        {"SELECT id FROM tables ORDER BY sort_order", false},
    };
    for (const Case& c : cases) EXPECT_EQ(!plan_faults(db, c.sql).empty(), c.faulty) << c.sql;
}

}  // namespace
}  // namespace tavolin::sync
