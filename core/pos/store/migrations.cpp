/*
 * Brings a database file to the current schema at start-up. run_migrations goes through kSteps in
 * order: a step with version 0 runs each time, a numbered one only while the file's user_version
 * is lower, and its number is written once it has succeeded. The indexes and report triggers of
 * kEveryStartAdditions follow. Steps differ in what a failing statement does: stop, be kept until
 * the list is through, or be ignored in favour of a check of the result. The steps alter tables
 * such as orders without creating them, so init_schema has to come first; purge_seed_menu needs
 * the uid columns the steps add.
 */
#include "core/pos/store/migrations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "core/config/logging.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/schema_sql.hpp"
#include "core/util/ids.hpp"
#include "core/util/time.hpp"

namespace tavolin::store {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::store";

}  // namespace

namespace {

using List = std::initializer_list<std::string_view>;

// Tells an ALTER that was applied earlier from a real failure. SQLite has no ADD COLUMN IF NOT
// EXISTS, so repeating one is an error, and the message text is what sets it apart; "no such
// table", for one, does not match and stays a failure.
bool is_duplicate_column(const Error& error) {
    // SQLite reports an existing column as "duplicate column name: <name>".
    return error.message().find("duplicate column") != std::string::npos;
}

// ---- failure rules ----

// Rule "single": each statement on its own; the first real failure stops start-up.
Status run_single(Connection& conn, List statements) {
    // No transaction is opened here: the statements before a failing one stay applied, and the
    // next start passes over their columns as duplicates and goes on from there.
    for (std::string_view sql : statements) {
        if (auto s = add_column_tolerant(conn, sql); !s) return s;
    }
    return {};
}

// Rule "list": every statement runs; the first real failure is kept in the slot.
void run_list(Connection& conn, FirstFailure& slot, List statements) {
    // A failure does not end the loop, so the columns and indexes further down are still made in
    // this start even though the step as a whole will be reported as failed.
    for (std::string_view sql : statements) add_columns_tolerant(conn, slot, sql);
}

// Turns the slot into a status once the list is through. The error is moved out, so a slot is
// asked this way once, after its last statement.
Status slot_status(FirstFailure& slot) {
    if (slot.error) return fail(std::move(*slot.error));
    return {};
}

// The form for steps with nothing to do between the statements and the verdict. A step that has
// more work in between keeps its own slot and calls the overload above, as migrate_v5_menu_uids
// does.
Status run_list(Connection& conn, List statements) {
    FirstFailure slot;
    run_list(conn, slot, statements);
    return slot_status(slot);
}

// Rule "verified": failures are discarded; verification decides afterwards.
void run_discarding(Connection& conn, List statements) {
    // Duplicate columns and real failures are dropped alike, so a caller has to look at the schema
    // afterwards to learn whether the statements took effect.
    for (std::string_view sql : statements) (void)conn.exec(sql);
}

// True only when each pair was read back as present; the first one that is absent or cannot be
// read ends the search with false. An empty list gives true.
bool all_columns_exist(Connection& conn, std::initializer_list<std::pair<std::string_view, std::string_view>> cols) {
    for (const auto& [table, column] : cols) {
        if (!column_exists(conn, table, column)) return false;
    }
    return true;
}

// A versioned step's outcome: done (its version is written) or unconfirmed (a verified step whose columns could
// not be confirmed: no version is written).
enum class Outcome { Done, Unconfirmed };
using StepResult = Result<Outcome>;

// Adapts a plain status to a versioned step: success means the number may be written, while an
// error ends start-up without writing it, so the step is repeated at the next start.
StepResult done(Status s) {
    if (!s) return fail(std::move(s.error()));
    return Outcome::Done;
}

// Unconfirmed is a result and not an error: start-up goes on, but run_migrations writes no number
// for the step and holds the later numbered ones back.
StepResult verified(bool confirmed) { return confirmed ? Outcome::Done : Outcome::Unconfirmed; }

// ---- tables created by the steps ----

constexpr std::string_view kCrossDayRefundsTable = R"sql(
CREATE TABLE IF NOT EXISTS cross_day_refunds (
    local_id       INTEGER PRIMARY KEY AUTOINCREMENT,
    ref_day_id     INTEGER NOT NULL,
    day_session_id INTEGER NOT NULL,
    item_name      TEXT NOT NULL,
    amount         REAL NOT NULL,
    is_cash        INTEGER NOT NULL DEFAULT 1,
    note           TEXT,
    staff_id       INTEGER,
    approved_by    INTEGER,
    created_at     TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_cross_day_refunds_day ON cross_day_refunds (day_session_id);
)sql";

// The UNIQUE pair also counts rows marked deleted, so a bundle and item that were once linked keep
// their row: linking them again means updating it, as a second insert would conflict. The index
// holds the rows with deleted = 0 alone, so a query must carry that condition to use it.
constexpr std::string_view kMenuItemBundlesTable = R"sql(
CREATE TABLE IF NOT EXISTS menu_item_bundles (
    local_id         INTEGER PRIMARY KEY AUTOINCREMENT,
    uid              TEXT UNIQUE,
    server_id        INTEGER,
    bundle_item_id   INTEGER NOT NULL,
    included_item_id INTEGER NOT NULL,
    qty_limit        INTEGER,
    rev              INTEGER NOT NULL DEFAULT 1,
    updated_at       TEXT NOT NULL,
    deleted          INTEGER NOT NULL DEFAULT 0,
    UNIQUE (bundle_item_id, included_item_id)
);
CREATE INDEX IF NOT EXISTS idx_menu_item_bundles_bundle ON menu_item_bundles (bundle_item_id) WHERE deleted = 0;
)sql";

// The phone itself is the key, so there is one row per phone and a repeated insert has to replace
// or update it.
constexpr std::string_view kLoyaltyCacheTable = R"sql(
CREATE TABLE IF NOT EXISTS loyalty_cache (
    phone             TEXT PRIMARY KEY,
    stamp_count       INTEGER NOT NULL DEFAULT 0,
    total_rewards     INTEGER NOT NULL DEFAULT 0,
    target_stamps     INTEGER NOT NULL DEFAULT 0,
    available_rewards INTEGER NOT NULL DEFAULT 0,
    reward_earned     INTEGER NOT NULL DEFAULT 0,
    cached_at         TEXT NOT NULL
);
)sql";

// The first form of the two tables. uid, rev, session_local_id and the other later columns are
// added by ALTER in migrate_ar_accounts, for new and older files alike. method stands in both
// places: a table created from this text has it already, and the ALTER then counts as a duplicate.
constexpr std::string_view kArTables = R"sql(
CREATE TABLE IF NOT EXISTS ar_accounts (
    local_id   INTEGER PRIMARY KEY AUTOINCREMENT,
    name       TEXT NOT NULL,
    phone      TEXT,
    balance    REAL NOT NULL DEFAULT 0,
    note       TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS ar_transactions (
    local_id         INTEGER PRIMARY KEY AUTOINCREMENT,
    account_local_id INTEGER NOT NULL,
    kind             TEXT NOT NULL,
    amount           REAL NOT NULL,
    order_local_id   INTEGER,
    note             TEXT,
    method           TEXT,
    created_at       TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_ar_tx_account ON ar_transactions (account_local_id, created_at);
)sql";

// Kept apart from kArTables because these indexes name uid and session_local_id, which exist only
// after the ALTER statements have run. As part of that script they would fail on a file whose
// tables have just been created.
constexpr std::string_view kArIndexes = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS uq_ar_accounts_uid ON ar_accounts (uid);
CREATE UNIQUE INDEX IF NOT EXISTS uq_ar_tx_uid ON ar_transactions (uid);
CREATE INDEX IF NOT EXISTS idx_ar_tx_session ON ar_transactions (session_local_id, kind);
)sql";

// day_session_id may not be NULL, so a movement can be stored only under a day session. idem_uid
// is not part of this text; migrate_v24_idempotency_uids adds it with its unique index.
constexpr std::string_view kCashMovementsTable = R"sql(
CREATE TABLE IF NOT EXISTS cash_movements (
    local_id       INTEGER PRIMARY KEY AUTOINCREMENT,
    kind           TEXT NOT NULL,
    amount         REAL NOT NULL,
    reason         TEXT NOT NULL,
    note           TEXT,
    staff_id       INTEGER,
    day_session_id INTEGER NOT NULL,
    shift_id       INTEGER,
    created_at     TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_cash_movements_day ON cash_movements (day_session_id);
CREATE INDEX IF NOT EXISTS idx_cash_movements_created ON cash_movements (created_at);
)sql";

constexpr std::string_view kPosAuditLogTable = R"sql(
CREATE TABLE IF NOT EXISTS pos_audit_log (
    local_id    INTEGER PRIMARY KEY AUTOINCREMENT,
    action      TEXT NOT NULL,
    ref         TEXT,
    entity_id   INTEGER,
    old_value   TEXT,
    new_value   TEXT,
    reason      TEXT,
    staff_id    INTEGER,
    approved_by INTEGER,
    created_at  TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pos_audit_log_created ON pos_audit_log (created_at);
CREATE INDEX IF NOT EXISTS idx_pos_audit_log_action ON pos_audit_log (action);
)sql";

// Unlike in cash_movements, day_session_id may be NULL, so an event can be stored while there is
// no day session to name.
constexpr std::string_view kDrawerEventsTable = R"sql(
CREATE TABLE IF NOT EXISTS drawer_events (
    local_id       INTEGER PRIMARY KEY AUTOINCREMENT,
    reason         TEXT NOT NULL,
    note           TEXT,
    staff_id       INTEGER,
    day_session_id INTEGER,
    created_at     TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_drawer_events_day ON drawer_events (day_session_id);
CREATE INDEX IF NOT EXISTS idx_drawer_events_created ON drawer_events (created_at);
)sql";

// Apart from id, each column has a default or may be NULL, so a row can be inserted from its id
// alone; its rule_json is then an empty JSON object and still parses.
constexpr std::string_view kCampaignsTable = R"sql(
CREATE TABLE IF NOT EXISTS campaigns (
    id         INTEGER PRIMARY KEY,
    name       TEXT NOT NULL DEFAULT '',
    priority   INTEGER NOT NULL DEFAULT 0,
    rule_json  TEXT NOT NULL DEFAULT '{}',
    updated_at TEXT
);
)sql";

// uid and printer_target are missing here on purpose of order: steps 18 and 19 add them, for a
// table created a moment ago as well as for an older one.
constexpr std::string_view kBusinessesTable = R"sql(
CREATE TABLE IF NOT EXISTS businesses (
    id         INTEGER PRIMARY KEY,
    name       TEXT NOT NULL,
    short_code TEXT NOT NULL,
    color      TEXT NOT NULL,
    is_active  INTEGER NOT NULL DEFAULT 1,
    server_id  INTEGER,
    sort_order INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL
)
)sql";

constexpr std::string_view kCartDraftsTable = R"sql(
CREATE TABLE IF NOT EXISTS cart_drafts (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    label      TEXT,
    status     TEXT NOT NULL DEFAULT 'active',
    mode       TEXT NOT NULL DEFAULT 'counter',
    lines_json TEXT NOT NULL,
    staff_id   INTEGER,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
)
)sql";

// paid_to, idem_uid and updated_at come later, from steps 21 and 24. Changing this text reaches
// only files that do not have the table yet, because IF NOT EXISTS leaves an existing one as it
// is; a new column therefore needs its own ALTER in a step.
constexpr std::string_view kExpensesTable = R"sql(
CREATE TABLE IF NOT EXISTS expenses (
    local_id         INTEGER PRIMARY KEY AUTOINCREMENT,
    uid              TEXT NOT NULL,
    day_session_id   INTEGER,
    business_id      INTEGER NOT NULL DEFAULT 1,
    supplier         TEXT NOT NULL,
    invoice_no       TEXT,
    category         TEXT NOT NULL,
    amount_cents     INTEGER NOT NULL,
    vat_cents        INTEGER NOT NULL DEFAULT 0,
    payment_method   TEXT NOT NULL,
    from_drawer      INTEGER NOT NULL DEFAULT 0,
    cash_movement_id INTEGER,
    staff_id         INTEGER,
    note             TEXT,
    created_at       TEXT NOT NULL,
    deleted_at       TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS uk_expenses_uid ON expenses (uid);
CREATE INDEX IF NOT EXISTS idx_expenses_day ON expenses (day_session_id);
CREATE INDEX IF NOT EXISTS idx_expenses_created ON expenses (created_at);
)sql";

// An intent has at most one leg per business: the unique index on (intent_id, business_id) refuses
// a second. No foreign key ties a leg to its intent, so deleting an intent leaves its legs unless
// they are deleted too. The index on (status, scope, session_local_id) helps a query that fixes
// status first.
constexpr std::string_view kPaymentIntentTables = R"sql(
CREATE TABLE IF NOT EXISTS payment_intents (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    uid              TEXT NOT NULL,
    scope            TEXT NOT NULL,
    session_local_id INTEGER NOT NULL DEFAULT 0,
    order_local_id   INTEGER,
    method           TEXT NOT NULL DEFAULT 'kart',
    status           TEXT NOT NULL DEFAULT 'pending',
    total_cents      INTEGER NOT NULL DEFAULT 0,
    fingerprint      TEXT NOT NULL DEFAULT '',
    created_at       TEXT NOT NULL,
    updated_at       TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS uk_payment_intents_uid ON payment_intents (uid);
CREATE INDEX IF NOT EXISTS idx_payment_intents_open ON payment_intents (status, scope, session_local_id);
CREATE TABLE IF NOT EXISTS payment_intent_legs (
    id                    INTEGER PRIMARY KEY AUTOINCREMENT,
    intent_id             INTEGER NOT NULL,
    business_id           INTEGER NOT NULL,
    amount_cents          INTEGER NOT NULL,
    status                TEXT NOT NULL DEFAULT 'pending',
    sort_order            INTEGER NOT NULL DEFAULT 0,
    confirmed_at          TEXT,
    confirmed_by_staff_id INTEGER
);
CREATE INDEX IF NOT EXISTS idx_payment_intent_legs_intent ON payment_intent_legs (intent_id);
CREATE UNIQUE INDEX IF NOT EXISTS uk_payment_intent_legs ON payment_intent_legs (intent_id, business_id);
)sql";

// The three key columns together allow one row per entity and operation, so acknowledging the same
// operation again meets the existing row instead of adding another.
constexpr std::string_view kSyncAcksTable = R"sql(
CREATE TABLE IF NOT EXISTS sync_acks (
    entity_type     TEXT NOT NULL,
    entity_local_id INTEGER NOT NULL,
    operation       TEXT NOT NULL,
    acked_at        TEXT NOT NULL,
    PRIMARY KEY (entity_type, entity_local_id, operation)
)
)sql";

// The outbox with one unique key per change. Older files keyed it by (entity_type, entity_local_id, operation),
// which silently dropped a second, different change of the same entity.
constexpr std::string_view kSyncQueueRebuild = R"sql(
ALTER TABLE sync_queue RENAME TO sync_queue_v5;
CREATE TABLE sync_queue (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    entity_type     TEXT NOT NULL,
    entity_local_id INTEGER NOT NULL,
    operation       TEXT NOT NULL,
    payload_json    TEXT NOT NULL,
    idempotency_key TEXT NOT NULL UNIQUE,
    attempts        INTEGER NOT NULL DEFAULT 0,
    last_error      TEXT,
    created_at      TEXT NOT NULL,
    synced_at       TEXT
);
INSERT OR IGNORE INTO sync_queue
    (id, entity_type, entity_local_id, operation, payload_json, idempotency_key, attempts, last_error, created_at,
     synced_at)
SELECT id, entity_type, entity_local_id, operation, payload_json, idempotency_key, attempts, last_error, created_at,
       synced_at
FROM sync_queue_v5 ORDER BY id;
DROP TABLE sync_queue_v5;
CREATE INDEX IF NOT EXISTS idx_sync_pending ON sync_queue (synced_at) WHERE synced_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_sync_entity ON sync_queue (entity_type, entity_local_id, operation);
)sql";

// No step runs this script; it is handed out through pending_menu_links_ddl. uid alone is the key,
// so two links with the same uid cannot be stored side by side even when their kind differs.
constexpr std::string_view kPendingMenuLinksTable = R"sql(
CREATE TABLE IF NOT EXISTS pending_menu_links (
    kind       TEXT NOT NULL,
    uid        TEXT NOT NULL PRIMARY KEY,
    rev        INTEGER NOT NULL,
    deleted    INTEGER NOT NULL DEFAULT 0,
    data       TEXT NOT NULL,
    created_at TEXT NOT NULL
)
)sql";

// ---- unversioned steps ----

Status migrate_order_discount_columns(Connection& c) {
    // SQLite accepts a NOT NULL column in ALTER TABLE only with a default that is not NULL, so the
    // two amounts need their DEFAULT 0. Orders that were there before read as 0, and
    // discount_type, which has no default, as NULL.
    return run_single(c, {
                             "ALTER TABLE orders ADD COLUMN discount_type TEXT",
                             "ALTER TABLE orders ADD COLUMN discount_value REAL NOT NULL DEFAULT 0",
                             "ALTER TABLE orders ADD COLUMN discount_applied REAL NOT NULL DEFAULT 0",
                         });
}

Status migrate_menu_companions(Connection& c) {
    return run_single(c, {"ALTER TABLE menu_items ADD COLUMN companions_json TEXT DEFAULT NULL"});
}

// Stands before migrate_v5_menu_uids in kSteps, which adds the same column without NOT NULL. The
// declaration that comes first is the one the table keeps, so moving this step behind that one
// would change the column on new files.
Status migrate_menu_is_box_menu(Connection& c) {
    return run_single(c, {"ALTER TABLE menu_items ADD COLUMN is_box_menu INTEGER NOT NULL DEFAULT 0"});
}

Status migrate_menu_daily_qty_limit(Connection& c) {
    // Items older than the column read NULL and not 0, so an unset limit can be told from a limit
    // of zero.
    return run_single(c, {"ALTER TABLE menu_items ADD COLUMN daily_qty_limit INTEGER DEFAULT NULL"});
}

// The column has to exist before the index can name it, hence the early return. The index is
// unique among orders that carry an id, so a second order with the same client_request_id is
// refused, while orders without one stay outside the index in whatever number.
Status migrate_order_client_request_id(Connection& c) {
    if (auto s = run_single(c, {"ALTER TABLE orders ADD COLUMN client_request_id TEXT DEFAULT NULL"}); !s) return s;
    return c.exec(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_orders_client_request_id ON orders (client_request_id) "
        "WHERE client_request_id IS NOT NULL");
}

Status migrate_print_log_target(Connection& c) {
    return run_single(c, {"ALTER TABLE print_log ADD COLUMN target TEXT"});
}

Status migrate_order_item_menu_rev(Connection& c) {
    return run_single(c, {"ALTER TABLE order_items ADD COLUMN menu_rev INTEGER"});
}

Status migrate_order_item_course(Connection& c) {
    // Existing lines read as course 1 without being rewritten: SQLite supplies the default for
    // rows stored before the column was added.
    return run_single(c, {"ALTER TABLE order_items ADD COLUMN course INTEGER NOT NULL DEFAULT 1"});
}

Status migrate_order_item_service_type(Connection& c) {
    return run_single(c, {"ALTER TABLE order_items ADD COLUMN service_type TEXT NOT NULL DEFAULT 'dinein'"});
}

// The table is created without is_tip and gets it straight away from the ALTER, so a new file and
// an older one take the same path. From the second start on, both statements change nothing.
Status migrate_cross_day_refunds(Connection& c) {
    if (auto s = c.exec(kCrossDayRefundsTable); !s) return s;
    return run_single(c, {"ALTER TABLE cross_day_refunds ADD COLUMN is_tip INTEGER NOT NULL DEFAULT 0"});
}

// The screen's retry key of a cross-day refund; one refund per key.
Status migrate_cross_day_refund_idem_uid(Connection& c) {
    // Belongs to the additions after kSteps, by which time migrate_cross_day_refunds has created
    // the table. The column comes first because run_single stops at a failure, and the index would
    // have nothing to refer to. Refunds without a key are left out of the index and do not
    // collide.
    return run_single(c, {"ALTER TABLE cross_day_refunds ADD COLUMN idem_uid TEXT",
                          "CREATE UNIQUE INDEX IF NOT EXISTS uk_cross_day_refunds_idem_uid ON cross_day_refunds "
                          "(idem_uid) WHERE idem_uid IS NOT NULL"});
}

Status migrate_menu_item_bundles(Connection& c) { return c.exec(kMenuItemBundlesTable); }

Status migrate_loyalty_cache(Connection& c) { return c.exec(kLoyaltyCacheTable); }

Status migrate_order_item_pay_method(Connection& c) {
    return run_single(c, {"ALTER TABLE order_items ADD COLUMN pay_method TEXT DEFAULT NULL"});
}

Status migrate_order_meal_card(Connection& c) {
    return run_single(c, {
                             "ALTER TABLE orders ADD COLUMN meal_card_amount REAL",
                             "ALTER TABLE orders ADD COLUMN meal_card_provider TEXT",
                         });
}

Status migrate_session_payment_meal_card_provider(Connection& c) {
    return run_single(c, {"ALTER TABLE session_payments ADD COLUMN meal_card_provider TEXT DEFAULT NULL"});
}

Status migrate_remote_table_columns(Connection& c) {
    // Three different tables are altered, and each must exist already: a missing table is not a
    // duplicate column, so it stops start-up at that statement.
    return run_single(c, {
                             "ALTER TABLE sessions ADD COLUMN remote_total REAL NOT NULL DEFAULT 0",
                             "ALTER TABLE tables ADD COLUMN server_status TEXT DEFAULT NULL",
                             "ALTER TABLE tables ADD COLUMN zone TEXT DEFAULT NULL",
                             "ALTER TABLE remote_orders ADD COLUMN kds_prepared INTEGER NOT NULL DEFAULT 0",
                         });
}

Status migrate_stock_unit_cost(Connection& c) {
    return run_single(c, {"ALTER TABLE stock_items ADD COLUMN unit_cost_cents INTEGER NOT NULL DEFAULT 0"});
}

// The order matters: tables, then columns, then a uid for the rows lacking one, then the unique
// indexes over uid. Building the indexes before the fill would fail on two rows that both hold an
// empty uid, since equal texts collide, although several NULLs would pass.
Status migrate_ar_accounts(Connection& c) {
    if (auto s = c.exec(kArTables); !s) return s;
    if (auto s = run_single(c,
                            {
                                "ALTER TABLE ar_accounts ADD COLUMN uid TEXT",
                                "ALTER TABLE ar_accounts ADD COLUMN rev INTEGER NOT NULL DEFAULT 1",
                                "ALTER TABLE ar_accounts ADD COLUMN source TEXT NOT NULL DEFAULT 'pos'",
                                "ALTER TABLE ar_accounts ADD COLUMN is_active INTEGER NOT NULL DEFAULT 1",
                                "ALTER TABLE ar_accounts ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
                                "ALTER TABLE ar_accounts ADD COLUMN credit_limit REAL",
                                "ALTER TABLE ar_transactions ADD COLUMN uid TEXT",
                                "ALTER TABLE ar_transactions ADD COLUMN order_uid TEXT",
                                "ALTER TABLE ar_transactions ADD COLUMN session_local_id INTEGER",
                                "ALTER TABLE ar_transactions ADD COLUMN origin_local INTEGER NOT NULL DEFAULT 1",
                            });
        !s) {
        return s;
    }
    // Runs at every start, so a row written later without a uid gets one at the next start.
    if (auto s = c.execute("UPDATE ar_accounts SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = ''");
        !s) {
        return s;
    }
    // randomblob is evaluated anew for each row, so each gets its own 16 random bytes, written as
    // 32 lower-case hex digits. Rows that have a uid are not touched, which keeps it stable from
    // start to start.
    if (auto s = c.execute("UPDATE ar_transactions SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = ''");
        !s) {
        return s;
    }
    // From here on two rows with the same uid are refused, in either table; the index on
    // session_local_id relies on the column added above.
    if (auto s = c.exec(kArIndexes); !s) return s;
    return run_single(c, {
                             "ALTER TABLE orders ADD COLUMN ar_account_id INTEGER",
                             "ALTER TABLE ar_transactions ADD COLUMN method TEXT",
                         });
}

Status migrate_refund_vat_breakdown(Connection& c) {
    return run_single(c, {"ALTER TABLE refunds ADD COLUMN vat_breakdown_json TEXT DEFAULT NULL"});
}

Status migrate_audit_and_cash(Connection& c) {
    // Each script holds a table together with its indexes and uses IF NOT EXISTS throughout, so
    // running all three at each start changes nothing once they exist.
    for (std::string_view batch : {kCashMovementsTable, kPosAuditLogTable, kDrawerEventsTable}) {
        if (auto s = c.exec(batch); !s) return s;
    }
    // For rows older than a column, DEFAULT NULL keeps "not set" apart from zero, as with the
    // staff limits and rights, while the NOT NULL DEFAULT 0 columns read as zero. Later steps
    // build on this list: step 14 adds payment_lock_since beside payment_lock, and step 24 a key
    // to cash_movements.
    return run_single(c, {
                             "ALTER TABLE order_items ADD COLUMN void_reason TEXT DEFAULT NULL",
                             "ALTER TABLE order_items ADD COLUMN voided_by_staff_id INTEGER DEFAULT NULL",
                             "ALTER TABLE order_items ADD COLUMN amended_at TEXT DEFAULT NULL",
                             "ALTER TABLE orders ADD COLUMN moved_from_order_id INTEGER DEFAULT NULL",
                             "ALTER TABLE orders ADD COLUMN create_idem_key TEXT DEFAULT NULL",
                             "ALTER TABLE tables ADD COLUMN online_paid REAL NOT NULL DEFAULT 0",
                             "ALTER TABLE tables ADD COLUMN payment_lock INTEGER NOT NULL DEFAULT 0",
                             "ALTER TABLE orders ADD COLUMN void_reason TEXT DEFAULT NULL",
                             "ALTER TABLE orders ADD COLUMN comp_reason TEXT DEFAULT NULL",
                             "ALTER TABLE orders ADD COLUMN approved_by_staff_id INTEGER DEFAULT NULL",
                             "ALTER TABLE orders ADD COLUMN beneficiary_staff_id INTEGER DEFAULT NULL",
                             "ALTER TABLE orders ADD COLUMN payment_status TEXT DEFAULT NULL",
                             "ALTER TABLE staff ADD COLUMN comp_limit_cents INTEGER DEFAULT NULL",
                             "ALTER TABLE staff ADD COLUMN discount_max_pct REAL DEFAULT NULL",
                             "ALTER TABLE staff ADD COLUMN can_void INTEGER DEFAULT NULL",
                             "ALTER TABLE staff ADD COLUMN can_reports INTEGER DEFAULT NULL",
                             "ALTER TABLE staff ADD COLUMN can_close_day INTEGER DEFAULT NULL",
                             "ALTER TABLE staff ADD COLUMN cloud_user_id INTEGER DEFAULT NULL",
                             "ALTER TABLE session_payments ADD COLUMN payment_items_json TEXT DEFAULT NULL",
                             "ALTER TABLE order_items ADD COLUMN seat_no INTEGER DEFAULT NULL",
                             "ALTER TABLE menu_items ADD COLUMN vat_rate REAL DEFAULT NULL",
                             "ALTER TABLE order_items ADD COLUMN vat_rate REAL DEFAULT NULL",
                             "ALTER TABLE menu_items ADD COLUMN allergens TEXT DEFAULT NULL",
                             "ALTER TABLE order_items ADD COLUMN allergens TEXT DEFAULT NULL",
                             "ALTER TABLE order_items ADD COLUMN allergy_note TEXT DEFAULT NULL",
                             "ALTER TABLE sessions ADD COLUMN fiscal_receipt_no TEXT DEFAULT NULL",
                             "ALTER TABLE sessions ADD COLUMN bill_printed_at TEXT DEFAULT NULL",
                             "ALTER TABLE sessions ADD COLUMN note TEXT DEFAULT NULL",
                             "ALTER TABLE sessions ADD COLUMN note_remind_at TEXT DEFAULT NULL",
                             "ALTER TABLE sessions ADD COLUMN waiter_staff_id INTEGER DEFAULT NULL",
                             "ALTER TABLE sessions ADD COLUMN tip REAL NOT NULL DEFAULT 0",
                             "ALTER TABLE sessions ADD COLUMN closed_by_staff_id INTEGER DEFAULT NULL",
                             "ALTER TABLE sessions ADD COLUMN write_off_reason TEXT DEFAULT NULL",
                             "ALTER TABLE sessions ADD COLUMN written_off_approved_by INTEGER DEFAULT NULL",
                             "ALTER TABLE session_payments ADD COLUMN tip_amount REAL NOT NULL DEFAULT 0",
                             "ALTER TABLE session_payments ADD COLUMN txn_ref TEXT DEFAULT NULL",
                             "ALTER TABLE session_payments ADD COLUMN slip_no TEXT DEFAULT NULL",
                             "ALTER TABLE session_payments ADD COLUMN last4 TEXT DEFAULT NULL",
                             "ALTER TABLE session_payments ADD COLUMN needs_verify INTEGER NOT NULL DEFAULT 0",
                             "ALTER TABLE day_sessions ADD COLUMN denominations_json TEXT DEFAULT NULL",
                             "ALTER TABLE day_sessions ADD COLUMN variance_reason TEXT DEFAULT NULL",
                             "ALTER TABLE day_sessions ADD COLUMN variance_approved_by INTEGER DEFAULT NULL",
                             "ALTER TABLE day_sessions ADD COLUMN counted_card_cents INTEGER DEFAULT NULL",
                             "ALTER TABLE day_sessions ADD COLUMN counted_meal_card_cents INTEGER DEFAULT NULL",
                             "ALTER TABLE refunds ADD COLUMN provider TEXT DEFAULT NULL",
                             "ALTER TABLE refunds ADD COLUMN stock_disposition TEXT DEFAULT NULL",
                         });
}

Status migrate_campaigns(Connection& c) {
    if (auto s = c.exec(kCampaignsTable); !s) return s;
    // The name is stored on the order beside the id, so showing it needs no matching row in
    // campaigns.
    return run_single(c, {
                             "ALTER TABLE orders ADD COLUMN campaign_id INTEGER DEFAULT NULL",
                             "ALTER TABLE orders ADD COLUMN campaign_name TEXT DEFAULT NULL",
                         });
}

Status migrate_order_item_campaign_discount(Connection& c) {
    return run_single(c, {"ALTER TABLE order_items ADD COLUMN campaign_discount_cents INTEGER NOT NULL DEFAULT 0"});
}

// Rule "warn": a failure is logged and retried at the next start.
Status migrate_order_merged_from_session(Connection& c) {
    // The result is kept and looked at instead of being returned, because a failure here is meant
    // to be logged and not to end the step with an error.
    auto s = c.exec("ALTER TABLE orders ADD COLUMN merged_from_session_id INTEGER");
    if (!s && !is_duplicate_column(s.error())) {
        log::warn(kLogTarget, "orders.merged_from_session_id eklenemedi (yeniden denenir): {:#}", s.error());
    }
    return {};
}

// ---- versioned steps ----

StepResult migrate_counter_columns(Connection& c) {
    // First in kSteps, ahead of the unversioned steps, because queue_no and day are needed further
    // on: by the queue indexes of step 12, by the cash window indexes and by the report triggers.
    // The two indexes stand last in the list since the statements run in the order written.
    return done(run_list(
        c, {
               "ALTER TABLE orders ADD COLUMN customer_name TEXT",
               "ALTER TABLE orders ADD COLUMN payment_method TEXT",
               "ALTER TABLE orders ADD COLUMN queue_status TEXT NOT NULL DEFAULT 'beklemede'",
               "ALTER TABLE orders ADD COLUMN day TEXT",
               "ALTER TABLE orders ADD COLUMN queue_no INTEGER",
               "ALTER TABLE orders ADD COLUMN served_at TEXT",
               "ALTER TABLE orders ADD COLUMN cash_amount REAL",
               "ALTER TABLE orders ADD COLUMN card_amount REAL",
               // Here rather than in the base script: they need the columns just added.
               "CREATE INDEX IF NOT EXISTS idx_orders_day_queue ON orders (day, queue_no)",
               "CREATE INDEX IF NOT EXISTS idx_orders_queue_status ON orders (queue_status) WHERE queue_no IS NOT NULL",
           }));
}

// Gives items, categories and modifiers the columns that identify and version a row. Rows already
// present get rev 1, source 'pos' and deleted 0 from the defaults, but their uid stays NULL; the
// partial unique indexes leave such rows out, and purge_seed_menu later picks rows by that very
// NULL.
StepResult migrate_v5_menu_uids(Connection& c) {
    // The step keeps its own slot because the two cursor rows are inserted after the list and
    // before the verdict.
    FirstFailure slot;
    run_list(c, slot,
             {
                 "ALTER TABLE menu_items ADD COLUMN uid TEXT",
                 "ALTER TABLE menu_items ADD COLUMN rev INTEGER DEFAULT 1",
                 "ALTER TABLE menu_items ADD COLUMN updated_at TEXT",
                 "ALTER TABLE menu_items ADD COLUMN source TEXT DEFAULT 'pos'",
                 "ALTER TABLE menu_items ADD COLUMN deleted INTEGER DEFAULT 0",
                 "CREATE UNIQUE INDEX IF NOT EXISTS idx_menu_items_uid ON menu_items (uid) WHERE uid IS NOT NULL",
                 "ALTER TABLE menu_categories ADD COLUMN uid TEXT",
                 "ALTER TABLE menu_categories ADD COLUMN rev INTEGER DEFAULT 1",
                 "ALTER TABLE menu_categories ADD COLUMN updated_at TEXT",
                 "ALTER TABLE menu_categories ADD COLUMN source TEXT DEFAULT 'pos'",
                 "ALTER TABLE menu_categories ADD COLUMN deleted INTEGER DEFAULT 0",
                 "CREATE UNIQUE INDEX IF NOT EXISTS idx_menu_categories_uid ON menu_categories (uid) "
                 "WHERE uid IS NOT NULL",
                 "ALTER TABLE menu_modifiers ADD COLUMN uid TEXT",
                 "ALTER TABLE menu_modifiers ADD COLUMN rev INTEGER DEFAULT 1",
                 "ALTER TABLE menu_modifiers ADD COLUMN updated_at TEXT",
                 "ALTER TABLE menu_modifiers ADD COLUMN source TEXT DEFAULT 'pos'",
                 "ALTER TABLE menu_modifiers ADD COLUMN deleted INTEGER DEFAULT 0",
                 "CREATE UNIQUE INDEX IF NOT EXISTS idx_menu_modifiers_uid ON menu_modifiers (uid) "
                 "WHERE uid IS NOT NULL",
                 // Normally duplicates: the unversioned steps before this one added them with their own
                 // declarations, which stay.
                 "ALTER TABLE menu_items ADD COLUMN companions_json TEXT",
                 "ALTER TABLE menu_items ADD COLUMN is_box_menu INTEGER DEFAULT 0",
                 "ALTER TABLE orders ADD COLUMN uid TEXT",
                 "CREATE UNIQUE INDEX IF NOT EXISTS idx_orders_uid ON orders (uid) WHERE uid IS NOT NULL",
             });
    // An existing cursor keeps its position.
    for (std::string_view key : {"menu_cursor", "stock_cursor"}) {
        (void)c.execute("INSERT OR IGNORE INTO meta (key, value) VALUES (?1, ?2)", key, "0");
    }
    // The verdict rests on the columns and indexes alone; the results of the two cursor inserts do
    // not enter it.
    return done(slot_status(slot));
}

// Replaces the outbox table when it still has the old unique key. SQLite cannot drop a UNIQUE
// constraint from an existing table, so the table is renamed, created anew, filled and the old one
// dropped. On a table that is already in the new form the step returns Done without touching it,
// so it can be repeated after a stop between the commit and the writing of the version.
StepResult migrate_v6_sync_queue_keys(Connection& c) {
    // sqlite_master keeps the CREATE statement as text, which is where the table's constraints can
    // be read back.
    auto create = c.query_value<std::optional<std::string>>(
        "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'sync_queue'");
    if (!create) return fail(std::move(create.error()));
    // No such table and a NULL definition both become the empty text, which does not contain the
    // marker, so the step ends as Done.
    const std::string text = create->value_or(std::nullopt).value_or("");
    // Only this exact spelling marks the old key; a definition written "UNIQUE (entity_type" is left alone.
    if (text.find("UNIQUE(entity_type") == std::string::npos) return Outcome::Done;

    // The number of rows beyond the first for each key: 10 rows with 8 different keys give 2. The
    // new table allows a key once, so that many rows will be left out of the copy.
    auto surplus = c.query_value<std::int64_t>("SELECT COUNT(*) - COUNT(DISTINCT idempotency_key) FROM sync_queue");
    if (!surplus) return fail(std::move(surplus.error()));
    // The count serves the log line only; the rebuild goes ahead whatever it is. The copy reads in
    // id order and ignores a key it has already inserted, so of ids 3 and 9 with the same key, 3
    // stays.
    if (const std::int64_t n = surplus->value_or(0); n > 0) {
        log::warn(kLogTarget,
                  "sync_queue v5->v6 migrasyonu: {} duplicate idempotency_key satiri INSERT OR IGNORE ile dusecek (her "
                  "key'in en eski satiri korunur)",
                  n);
    }
    // Rename, copy and drop have to take effect together. Stopped half-way without a transaction,
    // the file could be left with a new, empty sync_queue and its rows still in sync_queue_v5.
    auto tx = Transaction::begin(c, Transaction::Mode::Deferred);
    if (!tx) return fail(std::move(tx.error()));
    // Within the script the indexes come after the DROP for a reason: existing ones follow the
    // table through the rename and keep their names, so created earlier they would be skipped by
    // IF NOT EXISTS and then vanish together with the old table.
    if (auto s = c.exec(kSyncQueueRebuild); !s) return fail(std::move(s.error()));
    return done(tx->commit());
}

StepResult migrate_v7_staff_ids(Connection& c) {
    // Orders and refunds stored earlier keep a NULL staff_id. The index leaves such orders out, so
    // a query by staff finds just those that name someone.
    return done(run_list(c, {
                                "ALTER TABLE orders ADD COLUMN staff_id INTEGER",
                                "ALTER TABLE refunds ADD COLUMN staff_id INTEGER",
                                "CREATE INDEX IF NOT EXISTS idx_orders_staff ON orders (staff_id) "
                                "WHERE staff_id IS NOT NULL",
                            }));
}

StepResult migrate_v8_z_snapshot(Connection& c) {
    return done(run_list(c, {
                                "ALTER TABLE day_sessions ADD COLUMN z_snapshot_json TEXT",
                                "ALTER TABLE orders ADD COLUMN voided_by_staff_id INTEGER",
                            }));
}

StepResult migrate_v9_delivery_json(Connection& c) {
    // No step adds orders.source, so the index depends on the base schema having it; without the
    // column the failure would be kept and reported at the end of the list.
    return done(run_list(c, {
                                "ALTER TABLE orders ADD COLUMN delivery_json TEXT",
                                "CREATE INDEX IF NOT EXISTS idx_orders_source ON orders (source)",
                            }));
}

StepResult migrate_v10_modifier_group_sync(Connection& c) {
    // The same five columns that migrate_v5_menu_uids gave to the other three menu tables. With
    // this step all four tables named by MenuTable have the uid that local_id_by_uid searches for.
    return done(run_list(c, {
                                "ALTER TABLE menu_modifier_groups ADD COLUMN uid TEXT",
                                "ALTER TABLE menu_modifier_groups ADD COLUMN rev INTEGER DEFAULT 1",
                                "ALTER TABLE menu_modifier_groups ADD COLUMN updated_at TEXT",
                                "ALTER TABLE menu_modifier_groups ADD COLUMN source TEXT DEFAULT 'pos'",
                                "ALTER TABLE menu_modifier_groups ADD COLUMN deleted INTEGER DEFAULT 0",
                                "CREATE UNIQUE INDEX IF NOT EXISTS idx_menu_modifier_groups_uid "
                                "ON menu_modifier_groups (uid) WHERE uid IS NOT NULL",
                            }));
}

StepResult migrate_v11_session_settlement(Connection& c) {
    // settled_day is read further on: by the report indexes, and by the triggers of
    // migrate_report_day_totals, which are not set up while it is missing.
    return done(run_list(c, {
                                "ALTER TABLE sessions ADD COLUMN payment_method TEXT",
                                "ALTER TABLE sessions ADD COLUMN settled_day TEXT",
                            }));
}

StepResult migrate_v12_queue_indexes(Connection& c) {
    // idx_orders_created_queue lives only until the additions of the same start:
    // migrate_cash_window_indexes puts a wider index in its place and drops it. As this step is
    // numbered, it does not create the index again at the next start.
    return done(run_list(c, {
                                // Already present without a condition since the counter columns; that
                                // definition stays.
                                "CREATE INDEX IF NOT EXISTS idx_orders_day_queue ON orders (day, queue_no) "
                                "WHERE queue_no IS NOT NULL",
                                "CREATE INDEX IF NOT EXISTS idx_orders_created_queue ON orders (created_at) "
                                "WHERE queue_no IS NOT NULL",
                            }));
}

// Runs as step 13 although its name carries no number; the number given in kSteps is what counts.
StepResult migrate_report_indexes(Connection& c) {
    return done(run_list(c, {
                                "CREATE INDEX IF NOT EXISTS idx_sessions_settled_day ON sessions (settled_day)",
                                "CREATE INDEX IF NOT EXISTS idx_orders_day_full ON orders (day)",
                                "CREATE INDEX IF NOT EXISTS idx_order_items_menu_item ON order_items (menu_item_id)",
                            }));
}

StepResult migrate_v14_payment_lock(Connection& c) {
    // Complements the payment_lock flag from migrate_audit_and_cash, which stands earlier in
    // kSteps. A lock set before this column existed has NULL here, so its start is not known.
    return done(run_list(c, {"ALTER TABLE tables ADD COLUMN payment_lock_since TEXT DEFAULT NULL"}));
}

StepResult migrate_v15_converted_to_session(Connection& c) {
    return done(run_list(c, {"ALTER TABLE orders ADD COLUMN converted_to_session_id INTEGER DEFAULT NULL"}));
}

// Introduces businesses and assigns everything stored so far to business 1 through the column
// defaults. The row with id 1 is inserted at the end so that those references have something to
// point to.
StepResult migrate_v16_businesses(Connection& c) {
    FirstFailure slot;
    run_list(c, slot,
             {
                 kBusinessesTable,
                 "ALTER TABLE menu_items ADD COLUMN business_id INTEGER NOT NULL DEFAULT 1",
                 "ALTER TABLE menu_items ADD COLUMN cost_cents INTEGER NOT NULL DEFAULT 0",
                 "ALTER TABLE order_items ADD COLUMN business_id INTEGER NOT NULL DEFAULT 1",
                 "ALTER TABLE order_items ADD COLUMN cost_cents INTEGER NOT NULL DEFAULT 0",
                 "ALTER TABLE fiscal_events ADD COLUMN business_id INTEGER NOT NULL DEFAULT 1",
                 "ALTER TABLE fiscal_events ADD COLUMN business_z_no INTEGER",
                 "ALTER TABLE fiscal_events ADD COLUMN group_uid TEXT",
                 "ALTER TABLE staff ADD COLUMN report_business_id INTEGER DEFAULT NULL",
                 "CREATE INDEX IF NOT EXISTS idx_order_items_business ON order_items (business_id, menu_item_id)",
                 "CREATE INDEX IF NOT EXISTS idx_menu_items_business ON menu_items (business_id)",
                 "CREATE INDEX IF NOT EXISTS idx_fiscal_business ON fiscal_events (business_id, created_at)",
             });
    // Returns before the insert, because after a failed list the businesses table itself may be
    // missing.
    if (slot.error) return fail(std::move(*slot.error));
    // Cut to whole seconds, so the stamp carries no fraction.
    const std::string now =
        format_rfc3339(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
    // OR IGNORE leaves an existing business 1 alone: when the step is repeated after a stop, a
    // name or colour changed in the meantime is not overwritten.
    return done(
        c.execute("INSERT OR IGNORE INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
                  "VALUES (1, ?1, ?2, ?3, 1, 0, ?4)",
                  "İşletme 1", "A", "#C2612D", now));
}

StepResult migrate_v17_cart_drafts(Connection& c) {
    // The table comes first in the list, as the index names it.
    return done(run_list(c, {
                                kCartDraftsTable,
                                "CREATE INDEX IF NOT EXISTS idx_cart_drafts_status ON cart_drafts (status, updated_at)",
                            }));
}

// Adds the uid column and fills it row by row, since the uid is made in C++ by new_uuid and not in
// SQL. Rows that already have one are skipped by the query, so a repeat after a failure goes on
// with the rest. New businesses have to bring their own uid: the step does not run again for them.
StepResult migrate_v18_business_uids(Connection& c) {
    FirstFailure slot;
    run_list(c, slot,
             {
                 "ALTER TABLE businesses ADD COLUMN uid TEXT",
                 "CREATE UNIQUE INDEX IF NOT EXISTS uk_businesses_uid ON businesses (uid) WHERE uid IS NOT NULL",
             });
    if (slot.error) return fail(std::move(*slot.error));

    // The ids are collected before the first UPDATE, so the rows change only after the query over
    // them has come to its end. Updating inside the loop would alter the very column the running
    // SELECT filters on.
    std::vector<std::int64_t> ids;
    auto select = c.prepare("SELECT id FROM businesses WHERE uid IS NULL ORDER BY id");
    if (!select) return fail(std::move(select.error()));
    for (;;) {
        // Three outcomes: an error ends the step, no row ends the loop, and a row is read below.
        auto row = select->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        auto id = select->get<std::int64_t>(0);
        if (!id) return fail(std::move(id.error()));
        ids.push_back(*id);
    }
    // Each business gets a fresh uid, and the condition on NULL in the statement keeps one that is
    // already set. A failure returns at once; the rows done so far keep their uid unless the
    // caller's transaction is rolled back.
    for (const std::int64_t id : ids) {
        if (auto s = c.execute("UPDATE businesses SET uid = ?2 WHERE id = ?1 AND uid IS NULL", id, new_uuid()); !s) {
            return fail(std::move(s.error()));
        }
    }
    return Outcome::Done;
}

StepResult migrate_v19_business_printer_target(Connection& c) {
    return done(run_list(c, {"ALTER TABLE businesses ADD COLUMN printer_target TEXT"}));
}

// One script creates the table with its indexes. Steps 21, 24 and 25 change or fill this table, so
// it has to stay ahead of them.
StepResult migrate_v20_expenses(Connection& c) { return done(c.exec(kExpensesTable)); }

StepResult migrate_v21_payment_intents(Connection& c) {
    // The payment tables are a precondition for the rest: when they cannot be created, the step
    // fails before expenses is touched. paid_to is unrelated to them and merely shares the number;
    // it relies on the table from step 20.
    if (auto s = c.exec(kPaymentIntentTables); !s) return fail(std::move(s.error()));
    return done(run_list(c, {"ALTER TABLE expenses ADD COLUMN paid_to TEXT"}));
}

// The first step under the rule "verified": it does not matter why a statement failed, only
// whether both columns are there afterwards. A repeat at a later start finds them present and
// confirms them at once.
StepResult migrate_v22_no_solo_ticket(Connection& c) {
    run_discarding(c, {
                          "ALTER TABLE menu_items ADD COLUMN no_solo_ticket INTEGER NOT NULL DEFAULT 0",
                          "ALTER TABLE order_items ADD COLUMN no_solo_ticket INTEGER NOT NULL DEFAULT 0",
                      });
    // Both tables have to have the column; with it in menu_items alone the outcome is Unconfirmed,
    // and step 22 is tried again at the next start.
    return verified(no_solo_ticket_column_exists(c, "menu_items") && no_solo_ticket_column_exists(c, "order_items"));
}

StepResult migrate_v23_paid_at(Connection& c) {
    run_discarding(c, {
                          "ALTER TABLE orders ADD COLUMN paid_at TEXT",
                          "ALTER TABLE session_payments ADD COLUMN merged_from_session_id INTEGER",
                          "CREATE INDEX IF NOT EXISTS idx_session_payments_merged_from "
                          "ON session_payments (merged_from_session_id)",
                          "CREATE INDEX IF NOT EXISTS idx_orders_paid_at ON orders (paid_at)",
                      });
    // The check names the two columns and not the indexes over them.
    return verified(all_columns_exist(c, {{"orders", "paid_at"}, {"session_payments", "merged_from_session_id"}}));
}

// Gives payments, cash movements and expenses a key of their own per request, unique where it is
// set, so that the same key cannot be stored twice in a table. Rows without a key do not collide,
// since the partial indexes leave NULL out. Each index follows the column it needs, as the
// statements run in order.
StepResult migrate_v24_idempotency_uids(Connection& c) {
    run_discarding(c, {
                          "ALTER TABLE shifts ADD COLUMN variance_reason TEXT",
                          "ALTER TABLE shifts ADD COLUMN approved_by_staff_id INTEGER",
                          "ALTER TABLE session_payments ADD COLUMN idem_uid TEXT",
                          "CREATE UNIQUE INDEX IF NOT EXISTS uk_session_payments_idem_uid ON session_payments "
                          "(idem_uid) WHERE idem_uid IS NOT NULL",
                          "ALTER TABLE cash_movements ADD COLUMN idem_uid TEXT",
                          "CREATE UNIQUE INDEX IF NOT EXISTS uk_cash_movements_idem_uid ON cash_movements (idem_uid) "
                          "WHERE idem_uid IS NOT NULL",
                          "ALTER TABLE expenses ADD COLUMN idem_uid TEXT",
                          "CREATE UNIQUE INDEX IF NOT EXISTS uk_expenses_idem_uid ON expenses (idem_uid) "
                          "WHERE idem_uid IS NOT NULL",
                          "ALTER TABLE expenses ADD COLUMN updated_at TEXT",
                      });
    // Covers the six columns added above, over four tables. updated_at has to be confirmed here
    // because step 25 fills it and is held back until this step succeeds.
    return verified(all_columns_exist(c, {
                                             {"shifts", "variance_reason"},
                                             {"shifts", "approved_by_staff_id"},
                                             {"session_payments", "idem_uid"},
                                             {"cash_movements", "idem_uid"},
                                             {"expenses", "idem_uid"},
                                             {"expenses", "updated_at"},
                                         }));
}

// Checks data as well as schema: the new table must exist, and no expense may be left without
// updated_at. The UPDATE fills the column that step 24 added with the row's creation time and
// touches only rows where it is NULL, so repeating it does not overwrite later changes.
StepResult migrate_v25_sync_acks(Connection& c) {
    run_discarding(c, {"UPDATE expenses SET updated_at = created_at WHERE updated_at IS NULL", kSyncAcksTable});
    auto tables = c.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                              "sync_acks");
    // A failed read is treated like a missing table: the step counts as not confirmed, and
    // start-up goes on.
    if (!tables || tables->value_or(0) < 1) return Outcome::Unconfirmed;
    auto missing = c.query_value<std::int64_t>("SELECT COUNT(*) FROM expenses WHERE updated_at IS NULL");
    // The fallback is -1 and not 0, because here 0 is the good answer: a query that brought no row
    // must not pass for "no expense is missing its stamp".
    return verified(missing && missing->value_or(-1) == 0);
}

StepResult migrate_v26_refund_approver(Connection& c) {
    run_discarding(c, {"ALTER TABLE refunds ADD COLUMN approved_by_staff_id INTEGER"});
    // column_exists gives false for a failed read too, so the number is written only after the
    // column has really been seen.
    return verified(column_exists(c, "refunds", "approved_by_staff_id"));
}

StepResult migrate_v27_cash_rounding_diff(Connection& c) {
    run_discarding(c, {"ALTER TABLE sessions ADD COLUMN cash_rounding_diff REAL NOT NULL DEFAULT 0"});
    return verified(column_exists(c, "sessions", "cash_rounding_diff"));
}

StepResult migrate_v28_device_fis_no(Connection& c) {
    // Fiscal events recorded before this column have NULL and not 0, so an unknown number cannot
    // be mistaken for a real one.
    run_discarding(c, {"ALTER TABLE fiscal_events ADD COLUMN device_fis_no INTEGER"});
    return verified(column_exists(c, "fiscal_events", "device_fis_no"));
}

StepResult migrate_v29_revs(Connection& c) {
    run_discarding(c, {
                          "ALTER TABLE orders ADD COLUMN updated_rev INTEGER NOT NULL DEFAULT 0",
                          "ALTER TABLE sessions ADD COLUMN transfer_rev INTEGER NOT NULL DEFAULT 0",
                          "ALTER TABLE sessions ADD COLUMN reopen_rev INTEGER NOT NULL DEFAULT 0",
                      });
    // One query for the three columns: each subquery gives 1 when its column exists and 0 when it
    // does not. With transfer_rev missing the sum is 2, and the step stays unconfirmed.
    auto count = c.query_value<std::int64_t>(
        "SELECT (SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2)"
        " + (SELECT COUNT(*) FROM pragma_table_info(?3) WHERE name = ?4)"
        " + (SELECT COUNT(*) FROM pragma_table_info(?5) WHERE name = ?6)",
        "orders", "updated_rev", "sessions", "transfer_rev", "sessions", "reopen_rev");
    return verified(count && count->value_or(0) == 3);
}

StepResult migrate_v30_modifier_max_qty(Connection& c) {
    // From here on the numbered steps use the rule "list" again: a real failure stops start-up and
    // does not merely hold the later steps back. Modifiers already stored read as max_qty 5.
    return done(run_list(c, {"ALTER TABLE menu_modifiers ADD COLUMN max_qty INTEGER NOT NULL DEFAULT 5"}));
}

StepResult migrate_v31_menu_images(Connection& c) {
    // An item without a picture has image_rev 0 and NULL in the other two columns; existing items
    // start out that way.
    return done(run_list(c, {
                                "ALTER TABLE menu_items ADD COLUMN image_url TEXT",
                                "ALTER TABLE menu_items ADD COLUMN image_rev INTEGER NOT NULL DEFAULT 0",
                                "ALTER TABLE menu_items ADD COLUMN image_local TEXT",
                            }));
}

// The per-business turnover reads a table order at its bill's close: closed bills by close time, as an index range;
// run at every start so an older file gets it too.
Status migrate_turnover_indexes(Connection& c) {
    // The order of the columns matters: with status fixed by equality, the matching rows lie
    // together sorted by closed_at, so a time window is one stretch of the index.
    return run_list(c, {"CREATE INDEX IF NOT EXISTS idx_sessions_status_closed ON sessions (status, closed_at)"});
}

// Every window sum of the drawer reckoning and the daily sales limit read an index range; run at every start so
// an older file gets them too.
Status migrate_cash_window_indexes(Connection& c) {
    // SQLite uses the first index only for a query that writes the same expression,
    // COALESCE(paid_at, created_at), and whose conditions imply that queue_no is not NULL.
    // Rewording either in a query brings back a scan of the table. The old index is dropped last,
    // after its replacement has been made.
    return run_list(c,
                    {
                        "CREATE INDEX IF NOT EXISTS idx_orders_cash_window ON orders (COALESCE(paid_at, created_at)) "
                        "WHERE queue_no IS NOT NULL",
                        "CREATE INDEX IF NOT EXISTS idx_orders_created_at ON orders (created_at)",
                        "CREATE INDEX IF NOT EXISTS idx_ar_transactions_created ON ar_transactions (created_at)",
                        // Covers the queue numbering's "since the opening" lookup, so it reads no order rows; it
                        // leads with the column of the narrower index it replaces.
                        "CREATE INDEX IF NOT EXISTS idx_orders_queue_window ON orders (created_at, queue_no, paid_at) "
                        "WHERE queue_no IS NOT NULL",
                        "DROP INDEX IF EXISTS idx_orders_created_queue",
                    });
}

// The day report's waste section reads one window of one reason; run at every start so an older file gets it too.
Status migrate_report_section_indexes(Connection& c) {
    // The day's closed bills by settled day: on (status, closed_at) alone the planner reads every closed bill.
    // The open bills in id order (every recompute of the open bills): once the statistics say nearly every bill is
    // closed, the planner reads the whole bill table in id order rather than the status index and a sort.
    return run_list(c, {"CREATE INDEX IF NOT EXISTS idx_stock_movements_reason_created "
                        "ON stock_movements (reason, created_at)",
                        "CREATE INDEX IF NOT EXISTS idx_sessions_status_settled ON sessions (status, settled_day)",
                        "CREATE INDEX IF NOT EXISTS idx_sessions_open ON sessions (local_id) WHERE status = 'open'"});
}

// The fiscal screen counts the ledger by export status, exported and skipped events included; run at every start
// so an older file gets it too.
Status migrate_fiscal_status_index(Connection& c) {
    // Left without a WHERE clause, so events of each status are in it and can be counted from the
    // index alone.
    return run_list(c, {"CREATE INDEX IF NOT EXISTS idx_fiscal_status ON fiscal_events (export_status)"});
}

// The box drinks of the product report are read from the lines that carry chosen modifiers, a small part of all.
Status migrate_modifier_lines_index(Connection& c) {
    // A query has to state the condition modifiers_json != '[]' itself, or SQLite cannot use this
    // partial index for it.
    return run_list(c, {"CREATE INDEX IF NOT EXISTS idx_order_items_modifiers ON order_items (order_local_id) "
                        "WHERE modifiers_json != '[]'"});
}

// The backfill of merges finds the bill a merged bill's orders moved to; run at every start so an older file gets
// it too.
Status migrate_merged_orders_index(Connection& c) {
    // Orders that were never merged have NULL and are left out. The column comes from
    // migrate_order_merged_from_session, which runs earlier among kSteps.
    return run_list(c, {"CREATE INDEX IF NOT EXISTS idx_orders_merged_from ON orders (merged_from_session_id) "
                        "WHERE merged_from_session_id IS NOT NULL"});
}

// The cross-business amendments of a window are one action's entries in time order; run at every start so an older
// file gets it too.
Status migrate_audit_action_created_index(Connection& c) {
    // kPosAuditLogTable already has an index on action alone. With created_at as the second
    // column, the entries of one action come out in time order without a sort, and a window is
    // read as a range.
    return run_list(c, {"CREATE INDEX IF NOT EXISTS idx_pos_audit_log_action_created ON pos_audit_log (action, "
                        "created_at)"});
}

// The closed days' report totals: derived from the lines, rebuilt from them whenever a day's state is not fresh.
// The triggers are the connection's own (TEMP): the file itself declares none, so another program that opens it
// sees only plain tables, and every open of the live database sets them up again. They mark a day's totals stale when a
// write reaches an order, line, payment or bill that can count on it: by time (a creation or a bill's opening at or
// before the day's close) or by business day (an order's or a payment's day at or before it). Writes of the open day
// carry later stamps and only probe the two indexes.
constexpr std::string_view kReportDayTotals = R"(
CREATE TABLE IF NOT EXISTS report_day_state (
    day       TEXT PRIMARY KEY,
    closed_at TEXT NOT NULL,
    windows   TEXT NOT NULL,
    fresh     INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_report_day_state_fresh ON report_day_state (fresh, closed_at);
CREATE TABLE IF NOT EXISTS report_day_lines (
    day          TEXT NOT NULL,
    business_id  INTEGER,
    menu_item_id INTEGER,
    name         TEXT,
    method       TEXT,
    qty          INTEGER NOT NULL,
    total_kurus  INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_report_day_lines_day ON report_day_lines (day);
CREATE TABLE IF NOT EXISTS report_day_drinks (
    day          TEXT NOT NULL,
    business_id  INTEGER,
    menu_item_id INTEGER,
    method       TEXT,
    qty          INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_report_day_drinks_day ON report_day_drinks (day);
CREATE TABLE IF NOT EXISTS report_day_orders (
    day         TEXT NOT NULL,
    level       INTEGER NOT NULL,
    business_id INTEGER,
    category_id INTEGER,
    method      TEXT,
    orders      INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_report_day_orders_day ON report_day_orders (day, level);
CREATE TABLE IF NOT EXISTS report_day_products (
    day          TEXT NOT NULL,
    menu_item_id INTEGER,
    name         TEXT NOT NULL,
    business_id  INTEGER NOT NULL,
    qty          INTEGER NOT NULL,
    total_kurus  INTEGER NOT NULL,
    cost_cents   INTEGER NOT NULL,
    unit_min     REAL,
    unit_max     REAL
);
CREATE INDEX IF NOT EXISTS idx_report_day_products_day ON report_day_products (day);
)";

// The earliest time of an order row: its creation or its bill's opening; '~' sorts after every stamp, so a missing
// part changes nothing.
std::string order_time(std::string_view row) {
    // Both parts need their COALESCE: the two-argument MIN of SQLite gives NULL as soon as one
    // argument is NULL, and a comparison with NULL would mark no day at all. An order created at
    // 12:00 on a bill opened at 11:30 gives 11:30; without a bill it gives 12:00.
    return fmt::format(
        "MIN(COALESCE({0}.created_at, '~'), "
        "COALESCE((SELECT opened_at FROM sessions WHERE local_id = {0}.session_local_id), '~'))",
        row);
}

// The opening of the bill a row belongs to. When there is no such bill the result is '~', and
// since a closing time starts with a digit, no closed_at reaches it and the time test marks
// nothing.
std::string bill_time(std::string_view row) {
    return fmt::format("COALESCE((SELECT opened_at FROM sessions WHERE local_id = {}.session_local_id), '~')", row);
}

// The stamps of the rows a trigger sees: a time and a business day, each the earliest of its rows.
struct Stamps {
    // SQL text and not a stamp: the expression is written into the trigger and evaluated there for
    // the row at hand. It is compared with closed_at.
    std::string time;
    // Also an SQL expression; it is compared with the day column of report_day_state.
    std::string day;
};

// row is NEW or OLD, the names by which a trigger sees its row. An order without a business day
// gives '~' for the day, which leaves the time test to decide.
Stamps order_stamps(std::string_view row) { return {order_time(row), fmt::format("COALESCE({}.day, '~')", row)}; }

// A line has neither a time nor a day that is used here, so both are looked up in its order. The
// lambda wraps an expression over the order's alias o in a subquery; around order_time this nests
// a second lookup, from the order to its bill. A line whose order does not exist gives '~' for
// both and marks nothing.
Stamps line_stamps(std::string_view row) {
    const auto of = [&](std::string_view expr) {
        return fmt::format("COALESCE((SELECT {} FROM orders o WHERE o.local_id = {}.order_local_id), '~')", expr, row);
    };
    return {of(order_time("o")), of("COALESCE(o.day, '~')")};
}

// A payment's time is the opening of its bill and not its own moment of payment, while the
// business day is its own settled_day.
Stamps payment_stamps(std::string_view row) {
    return {bill_time(row), fmt::format("COALESCE({}.settled_day, '~')", row)};
}

// A bill carries both values itself, so no lookup is needed. While it has not been settled its day
// is '~', and only its opening time can mark a day.
Stamps bill_stamps(std::string_view row) {
    return {fmt::format("COALESCE({}.opened_at, '~')", row), fmt::format("COALESCE({}.settled_day, '~')", row)};
}

// Used for updates, where a row can leave one day and enter another. An order moved from day 3 to
// day 5 changes the totals of both, so marking has to begin at day 3. Neither argument can be
// NULL, because the stamps above all end in COALESCE; otherwise MIN would lose the other value.
Stamps earliest(const Stamps& a, const Stamps& b) {
    return {fmt::format("MIN({}, {})", a.time, b.time), fmt::format("MIN({}, {})", a.day, b.day)};
}

// Builds one trigger with two updates: days closed at or after the row's time, and days equal to
// or later than its business day. Suppose days 1 and 2 closed at 23:00 each: a line written for an
// order made at noon of day 2 marks day 2 and leaves day 1 fresh. The condition fresh = 1 keeps
// rows that are already stale from being written again, and it lets the first update use the index
// on (fresh, closed_at).
std::string stale_trigger(std::string_view name, std::string_view event, const Stamps& stamps) {
    return fmt::format(
        "CREATE TEMP TRIGGER IF NOT EXISTS {} AFTER {} BEGIN "
        "UPDATE report_day_state SET fresh = 0 WHERE fresh = 1 AND closed_at >= {}; "
        "UPDATE report_day_state SET fresh = 0 WHERE day >= {} AND fresh = 1; END",
        name, event, stamps.time, stamps.day);
}

// Creates the tables for the stored day totals and then the triggers that mark them stale; it
// fills no totals itself. It cannot be a numbered step: TEMP triggers disappear with their
// connection, so a connection that writes without having run this would leave the totals marked
// fresh.
Status migrate_report_day_totals(Connection& c) {
    if (auto s = c.exec(kReportDayTotals); !s) return s;
    // Without the columns the triggers read, no write could be told apart: nothing stored counts as fresh.
    if (!all_columns_exist(c, {{"orders", "day"}, {"sessions", "settled_day"}})) {
        return c.exec("UPDATE report_day_state SET fresh = 0");
    }
    // The texts are all built first and run together at the end, the ones per table and the ones
    // for the menu alike.
    std::vector<std::string> triggers;
    // Each table's three: an insert seen by its new row, an update by both, a delete by the old one.
    for (const auto& [table, name, stamps] :
         {std::tuple{"orders", "orders", &order_stamps}, std::tuple{"order_items", "lines", &line_stamps},
          std::tuple{"session_payments", "payments", &payment_stamps}, std::tuple{"sessions", "bills", &bill_stamps}}) {
        // The two names differ for most tables: for order_items the trigger is called
        // trg_report_lines_insert. IF NOT EXISTS goes by the name, so two entries sharing one
        // would leave the second table without its trigger, and no error would tell.
        triggers.push_back(stale_trigger(fmt::format("trg_report_{}_insert", name), fmt::format("INSERT ON {}", table),
                                         stamps("NEW")));
        // An update needs both versions of the row: NEW alone would miss the day the row has left,
        // OLD alone the day it has entered.
        triggers.push_back(stale_trigger(fmt::format("trg_report_{}_update", name), fmt::format("UPDATE ON {}", table),
                                         earliest(stamps("NEW"), stamps("OLD"))));
        triggers.push_back(stale_trigger(fmt::format("trg_report_{}_delete", name), fmt::format("DELETE ON {}", table),
                                         stamps("OLD")));
    }
    // A menu item can appear in the lines of whichever day, so these triggers compare no stamps
    // and mark all fresh days. IS NOT treats NULL as a value: a category changing from NULL to 3
    // counts as a change, where != would give NULL and skip it. An inserted item matters only when
    // a line already names its id, because that line had no category to be counted under until
    // then.
    for (std::string_view sql : {
             // The order counts by category keep the category a line's item had when the day was built.
             "CREATE TEMP TRIGGER IF NOT EXISTS trg_report_menu_category AFTER UPDATE OF id, category_id ON menu_items "
             "WHEN OLD.id IS NOT NEW.id OR OLD.category_id IS NOT NEW.category_id "
             "BEGIN UPDATE report_day_state SET fresh = 0 WHERE fresh = 1; END",
             "CREATE TEMP TRIGGER IF NOT EXISTS trg_report_menu_delete AFTER DELETE ON menu_items "
             "BEGIN UPDATE report_day_state SET fresh = 0 WHERE fresh = 1; END",
             "CREATE TEMP TRIGGER IF NOT EXISTS trg_report_menu_insert AFTER INSERT ON menu_items "
             "WHEN EXISTS (SELECT 1 FROM order_items WHERE menu_item_id = NEW.id) "
             "BEGIN UPDATE report_day_state SET fresh = 0 WHERE fresh = 1; END",
         }) {
        triggers.emplace_back(sql);
    }
    // A trigger that cannot be created stops start-up, because without it a change could pass
    // unnoticed and old totals would go on counting as fresh.
    for (const auto& sql : triggers) {
        if (auto s = c.exec(sql); !s) return s;
    }
    return {};
}

// ---- the list ----

struct Step {
    // Serves the log; steps are told apart by position and version, not by name.
    std::string_view name;
    int version;  // 0 for a step that runs at every start
    // Exactly one of the two pointers is set, and version tells which: 0 goes with every_start,
    // any other number with versioned. run_migrations relies on this and calls without testing for
    // null.
    Status (*every_start)(Connection&);
    StepResult (*versioned)(Connection&);
};

constexpr Step every(std::string_view name, Status (*fn)(Connection&)) { return {name, 0, fn, nullptr}; }
// The version has to be above 0. With 0 the step would be taken for one that runs at every start,
// and its null every_start would be called.
constexpr Step to(int version, std::string_view name, StepResult (*fn)(Connection&)) {
    return {name, version, nullptr, fn};
}

// Order is part of the meaning. The numbers have to rise down the list: were 21 placed before 20,
// a file would be marked 21 and step 20 skipped from then on. The unversioned steps stand where
// later ones need their columns. A new numbered step goes to the end with the next number, and
// kSchemaVersion and the count below change with it.
constexpr std::array kSteps = {
    to(4, "migrate_counter_columns", migrate_counter_columns),
    every("migrate_order_discount_columns", migrate_order_discount_columns),
    every("migrate_menu_companions", migrate_menu_companions),
    every("migrate_menu_is_box_menu", migrate_menu_is_box_menu),
    every("migrate_menu_daily_qty_limit", migrate_menu_daily_qty_limit),
    every("migrate_order_client_request_id", migrate_order_client_request_id),
    every("migrate_print_log_target", migrate_print_log_target),
    every("migrate_order_item_menu_rev", migrate_order_item_menu_rev),
    every("migrate_order_item_course", migrate_order_item_course),
    every("migrate_order_item_service_type", migrate_order_item_service_type),
    every("migrate_cross_day_refunds", migrate_cross_day_refunds),
    every("migrate_menu_item_bundles", migrate_menu_item_bundles),
    every("migrate_loyalty_cache", migrate_loyalty_cache),
    to(5, "migrate_v5_menu_uids", migrate_v5_menu_uids),
    to(6, "migrate_v6_sync_queue_keys", migrate_v6_sync_queue_keys),
    to(7, "migrate_v7_staff_ids", migrate_v7_staff_ids),
    to(8, "migrate_v8_z_snapshot", migrate_v8_z_snapshot),
    to(9, "migrate_v9_delivery_json", migrate_v9_delivery_json),
    to(10, "migrate_v10_modifier_group_sync", migrate_v10_modifier_group_sync),
    to(11, "migrate_v11_session_settlement", migrate_v11_session_settlement),
    every("migrate_order_item_pay_method", migrate_order_item_pay_method),
    to(12, "migrate_v12_queue_indexes", migrate_v12_queue_indexes),
    every("migrate_order_meal_card", migrate_order_meal_card),
    every("migrate_session_payment_meal_card_provider", migrate_session_payment_meal_card_provider),
    every("migrate_remote_table_columns", migrate_remote_table_columns),
    every("migrate_stock_unit_cost", migrate_stock_unit_cost),
    every("migrate_ar_accounts", migrate_ar_accounts),
    every("migrate_refund_vat_breakdown", migrate_refund_vat_breakdown),
    every("migrate_audit_and_cash", migrate_audit_and_cash),
    every("migrate_campaigns", migrate_campaigns),
    every("migrate_order_item_campaign_discount", migrate_order_item_campaign_discount),
    every("migrate_order_merged_from_session", migrate_order_merged_from_session),
    to(13, "migrate_report_indexes", migrate_report_indexes),
    to(14, "migrate_v14_payment_lock", migrate_v14_payment_lock),
    to(15, "migrate_v15_converted_to_session", migrate_v15_converted_to_session),
    to(16, "migrate_v16_businesses", migrate_v16_businesses),
    to(17, "migrate_v17_cart_drafts", migrate_v17_cart_drafts),
    to(18, "migrate_v18_business_uids", migrate_v18_business_uids),
    to(19, "migrate_v19_business_printer_target", migrate_v19_business_printer_target),
    to(20, "migrate_v20_expenses", migrate_v20_expenses),
    to(21, "migrate_v21_payment_intents", migrate_v21_payment_intents),
    to(22, "migrate_v22_no_solo_ticket", migrate_v22_no_solo_ticket),
    to(23, "migrate_v23_paid_at", migrate_v23_paid_at),
    to(24, "migrate_v24_idempotency_uids", migrate_v24_idempotency_uids),
    to(25, "migrate_v25_sync_acks", migrate_v25_sync_acks),
    to(26, "migrate_v26_refund_approver", migrate_v26_refund_approver),
    to(27, "migrate_v27_cash_rounding_diff", migrate_v27_cash_rounding_diff),
    to(28, "migrate_v28_device_fis_no", migrate_v28_device_fis_no),
    to(29, "migrate_v29_revs", migrate_v29_revs),
    to(30, "migrate_v30_modifier_max_qty", migrate_v30_modifier_max_qty),
    to(31, "migrate_v31_menu_images", migrate_v31_menu_images),
};
// Makes adding or losing an entry a deliberate act, since the count has to be changed along with
// the list.
static_assert(kSteps.size() == 51);
// Ties the list to kSchemaVersion at compile time, so neither can be raised without the other. It
// looks at the highest number only; that the numbers rise in order is left to whoever edits the
// list.
static_assert([] {
    int highest = 0;
    for (const Step& step : kSteps) highest = step.version > highest ? step.version : highest;
    return highest == kSchemaVersion;
}());

// What the program adds to that schema for its own reads: run at every start after the steps above, each changing
// nothing once applied, so they never need a version of their own.
constexpr std::array kEveryStartAdditions = {
    every("migrate_turnover_indexes", migrate_turnover_indexes),
    every("migrate_cash_window_indexes", migrate_cash_window_indexes),
    every("migrate_report_section_indexes", migrate_report_section_indexes),
    every("migrate_fiscal_status_index", migrate_fiscal_status_index),
    every("migrate_cross_day_refund_idem_uid", migrate_cross_day_refund_idem_uid),
    every("migrate_modifier_lines_index", migrate_modifier_lines_index),
    every("migrate_merged_orders_index", migrate_merged_orders_index),
    every("migrate_audit_action_created_index", migrate_audit_action_created_index),
    every("migrate_report_day_totals", migrate_report_day_totals),
};
// The second loop of run_migrations calls every_start without looking at the version. An entry
// made with to() has a null pointer there, and this keeps it from compiling.
static_assert(std::ranges::all_of(kEveryStartAdditions, [](const Step& step) { return step.version == 0; }));

// An earlier build wrote 32 for the turnover index alone, which the additions now create at every start.
constexpr int kIndexOnlyVersion = 32;

// user_version is a number SQLite keeps in the file's header; it is 0 until something sets it, so
// a file that was never marked is below each numbered step.
Result<std::int64_t> read_user_version(Connection& c) {
    auto v = c.query_value<std::int64_t>("PRAGMA user_version");
    if (!v) return fail(std::move(v.error()));
    return v->value_or(0);
}

}  // namespace

std::string_view schema_sql() { return kSchemaSql; }

Status init_schema(Connection& conn) {
    if (auto s = conn.exec(kSchemaSql); !s) return fail(std::move(s.error()).context("pos schema kurulamadi"));
    return {};
}

std::string_view pending_menu_links_ddl() { return kPendingMenuLinksTable; }

// Success and a duplicate column leave the slot as it is, and a failure fills it only while it is
// empty. If the second and the fifth statement of a list fail, the caller gets the error of the
// second, which is often the cause of the later one.
void add_columns_tolerant(Connection& conn, FirstFailure& slot, std::string_view sql) {
    auto s = conn.exec(sql);
    if (s || is_duplicate_column(s.error())) return;
    if (!slot.error) slot.error = std::move(s.error());
}

// A duplicate column is turned into success. That is what allows the unversioned steps to repeat
// the same ALTER at each start; other errors go back unchanged.
Status add_column_tolerant(Connection& conn, std::string_view sql) {
    auto s = conn.execute(sql);
    if (!s && is_duplicate_column(s.error())) return {};
    return s;
}

bool column_exists(Connection& conn, std::string_view table, std::string_view column) {
    auto count =
        conn.query_value<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2", table, column);
    // A failed read is reported as "not there". For the verified steps this errs towards trying
    // again and not towards writing a number.
    return count && count->value_or(0) > 0;
}

bool no_solo_ticket_column_exists(Connection& conn, std::string_view table) {
    return column_exists(conn, table, "no_solo_ticket");
}

// Runs the steps, then the additions, then settles the version mark. No transaction spans the
// whole, so what a finished step did stays when a later one fails. A file marked 21 runs the
// unversioned steps, skips the numbers up to 21 and takes up the work at 22.
Status run_migrations(Connection& conn) {
    // A verified step that could not confirm its columns holds back every later versioned step for this start:
    // were a later step to write its higher number, the unconfirmed step would never run again for this file.
    bool chain_held = false;
    for (const Step& step : kSteps) {
        if (step.version == 0) {
            // These steps also run while the chain is held, and a failure in one ends start-up
            // whatever the version says.
            if (auto s = step.every_start(conn); !s) return s;
            continue;
        }
        if (chain_held) continue;
        // Read again for each step, because the steps before it in this same loop may have raised
        // it.
        auto stored = read_user_version(conn);
        if (!stored) return fail(std::move(stored.error()));
        // A file with a higher mark than the step's number passes too, so a mark above the whole
        // list skips all numbered steps.
        if (*stored >= step.version) continue;
        auto outcome = step.versioned(conn);
        // The number is not written, so the next start runs the step from its beginning. Each step
        // must therefore cope with finding part of its own work already done.
        if (!outcome) return fail(std::move(outcome.error()));
        if (*outcome == Outcome::Unconfirmed) {
            log::warn(kLogTarget,
                      "{}: sutunlar dogrulanamadi; surum {} yazilmadi, sonraki baslangicta yeniden denenecek",
                      step.name, step.version);
            // Only this start is affected: the flag is local, so the next start tries the step
            // again and, once it is confirmed, continues with the ones behind it.
            chain_held = true;
            continue;
        }
        if (auto s = conn.exec(fmt::format("PRAGMA user_version = {}", step.version)); !s) return s;
    }
    // Placed behind the steps because the indexes and triggers name columns added there, such as
    // paid_at, settled_day and merged_from_session_id.
    for (const Step& step : kEveryStartAdditions) {
        if (auto s = step.every_start(conn); !s) return s;
    }
    // Such a file holds 31's schema plus that index: it is read, and from now on marked, as 31.
    auto stored = read_user_version(conn);
    if (!stored) return fail(std::move(stored.error()));
    // Lowering the mark matters for the future: a step numbered 32 would be skipped on a file
    // still marked 32. In the loop above such a file has passed over all the numbered steps, as it
    // already has what they add.
    if (*stored == kIndexOnlyVersion) {
        if (auto s = conn.exec(fmt::format("PRAGMA user_version = {}", kSchemaVersion)); !s) return s;
    }
    return {};
}

// Deletes, once per file, the menu rows that have no uid and belong to tenant 0. It has to run
// after run_migrations, which adds the uid columns. The order of the deletes matters: the links go
// first, since they are found through the items, and the categories last, so that one used only by
// deleted items goes as well.
Status purge_seed_menu(Connection& conn) {
    // An absent flag compares unequal to "1", so the purge runs. Once the flag is set, rows
    // without a uid that are added later stay.
    if (meta_get(conn, "seed_purged") == "1") return {};
    // Separate statements and the flag last: a start that stops part-way repeats the whole purge next time.
    for (std::string_view sql : {
             "DELETE FROM menu_item_modifier_groups WHERE menu_item_id IN "
             "(SELECT id FROM menu_items WHERE uid IS NULL AND tenant_id = 0)",
             "DELETE FROM menu_items WHERE uid IS NULL AND tenant_id = 0",
             // A category still used by a remaining item stays.
             "DELETE FROM menu_categories WHERE uid IS NULL AND tenant_id = 0 "
             "AND id NOT IN (SELECT category_id FROM menu_items WHERE category_id IS NOT NULL)",
         }) {
        // In the last statement the filter on category_id IS NOT NULL is needed: with a single
        // NULL in the list, NOT IN is never true, and no category would be deleted at all.
        if (auto s = conn.execute(sql); !s) return s;
    }
    // An error in writing the flag is returned to the caller; the deletes are then repeated next
    // time and find nothing left of the earlier rows.
    return meta_set(conn, "seed_purged", "1");
}

}  // namespace tavolin::store
