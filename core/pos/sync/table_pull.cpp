/*
 * Mirrors the cloud's tables and remote orders into the local database by upsert. An answer comes
 * through `get_json`, is read with lenient readers that fill in defaults, and is written under the
 * store lock. Both paths ask `table_held` before the cloud may replace what this device changed
 * and has not sent: a table's payment state, or the table an order sits on. Tables arrive as one
 * list; orders arrive in pages, whose cursor in meta lets the next pass go on after the last page
 * applied in full. Rows an answer leaves out are not deleted here.
 */
#include "core/pos/sync/table_pull.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/store/disk_sync.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/sync/lenient_json.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/pos/tables/tables.hpp"
#include "core/util/text.hpp"

namespace tavolin::sync {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::sync";

}  // namespace

namespace {

using store::Connection;

// A bill on table ?1 with an unsent outbox row of its own or of one of its orders. Walked from the unsent rows
// (CROSS JOIN keeps them outermost), so the cost follows what is still to send, never the table's history of bills.
constexpr const char* kTableHeldSql =
    "SELECT 1 FROM sync_queue q INDEXED BY idx_sync_unsent_entity CROSS JOIN sessions s "
    "WHERE q.entity_type = 'session' AND q.synced_at IS NULL AND s.local_id = q.entity_local_id "
    "AND s.table_id = ?1 "
    "UNION ALL "
    "SELECT 1 FROM sync_queue q INDEXED BY idx_sync_unsent_entity CROSS JOIN orders o CROSS JOIN sessions s "
    "WHERE q.entity_type = 'order' AND q.synced_at IS NULL AND o.local_id = q.entity_local_id "
    "AND s.local_id = o.session_local_id AND s.table_id = ?1 LIMIT 1";

Result<bool> table_held(Connection& conn, std::int64_t table_id) {
    auto held = conn.query_value<std::int64_t>(kTableHeldSql, table_id);
    if (!held) return fail(std::move(held.error()));
    // The query gives one row or none, so the presence of a value is the answer and the value
    // itself does not matter.
    return held->has_value();
}

std::string text_or(const json::Json& object, std::string_view name, std::string fallback) {
    return json_opt_string(json_member(object, name)).value_or(std::move(fallback));
}

// GET with the bearer token; none for a 404, the parsed body for a 2xx, else the failure.
Result<std::optional<json::Json>> get_json(const config::Config& config, const std::string& url,
                                           std::string_view status_text) {
    auto client = sync_http_client();
    if (!client) return fail(std::move(client.error()));
    auto response = client->get(url, {}, trim(config.device_token));
    if (!response) return fail(std::move(response.error()));
    // A success holding no value, which both pulls take as nothing to do: they end without an
    // error, so a cloud that lacks the path does not mark the pass as failed.
    if (response->status == 404) return std::nullopt;
    if (!response->is_success()) return fail(fmt::format(fmt::runtime(status_text), response->status));
    auto body = response->text();
    if (!body) return fail(std::move(body.error()));
    auto answer = json::parse_last_wins(*body);
    if (!answer) return fail(std::move(answer.error()));
    return std::optional(std::move(*answer));
}

// The cloud's payment state of a table, as the list gives it.
struct PaymentState {
    double online_paid = 0;
    bool payment_lock = false;
};

// Stricter than the other members: `online_paid` must be a JSON number and `payment_lock` a JSON
// boolean. A text "50" reads as 0 and a lock sent as 1 reads as unlocked.
PaymentState payment_state(const json::Json& t) {
    const json::Json* paid = json_member(t, "online_paid");
    const json::Json* lock = json_member(t, "payment_lock");
    return {paid != nullptr && paid->is_number() ? paid->get<double>() : 0.0,
            lock != nullptr && lock->is_boolean() && lock->get<bool>()};
}

// Whether an unsent local change could make a difference: only where the mirrored payment state differs from the
// cloud's (a released lock also drops its time), so a table the cloud agrees with costs no look at the outbox.
Result<bool> payment_state_differs(Connection& conn, std::int64_t id, const PaymentState& cloud) {
    auto local = conn.query_rows<double, std::int64_t, std::optional<std::string>>(
        "SELECT online_paid, payment_lock, payment_lock_since FROM tables WHERE id = ?1", id);
    if (!local) return fail(std::move(local.error()));
    // A table not stored yet has no local payment state to protect, so the insert takes the
    // cloud's values.
    if (local->empty()) return false;
    const auto& [paid, lock, since] = local->front();
    // The last test catches a leftover time: with the lock off on both sides and the amounts
    // equal, a `payment_lock_since` that is still set counts as a difference.
    return paid != cloud.online_paid || (lock != 0) != cloud.payment_lock || (!cloud.payment_lock && since);
}

// Writes one table of the list. It gathers the open bill, the payment difference and the hold
// first, because the single upsert needs all of them; the caller keeps the store lock across these
// reads and the write, so they describe the same state.
Status upsert_table(Connection& conn, const json::Json& t, std::int64_t id, const std::string& now) {
    auto open = tables::find_open_session(conn, id);
    if (!open) return fail(std::move(open.error()));
    const PaymentState cloud = payment_state(t);
    auto differs = payment_state_differs(conn, id, cloud);
    if (!differs) return fail(std::move(differs.error()));
    bool held = false;
    if (*differs) {
        auto h = table_held(conn, id);
        if (!h) return fail(std::move(h.error()));
        held = *h;
    }
    const std::string server_status = text_or(t, "status", "available");
    // ?13 is `held`. If this device has 80 paid, the cloud says 50 and an unsent bill is on the
    // table, 80 stays, along with the lock and its time; the other columns still follow the cloud.
    // Without a hold, the CASE for `payment_lock_since` has no ELSE, so a released lock sets it to
    // NULL, while an active lock leaves the stored time alone. An open local bill forces `status`
    // to "occupied", and `server_status` keeps the cloud's own word.
    return conn.execute(
        "INSERT INTO tables (id, tenant_id, table_no, label, capacity, status, server_status, sort_order, zone, "
        "online_paid, payment_lock, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
        "ON CONFLICT(id) DO UPDATE SET tenant_id = excluded.tenant_id, table_no = excluded.table_no, "
        "label = excluded.label, capacity = excluded.capacity, status = excluded.status, "
        "server_status = excluded.server_status, sort_order = excluded.sort_order, zone = excluded.zone, "
        "online_paid = CASE WHEN ?13 THEN tables.online_paid ELSE excluded.online_paid END, "
        "payment_lock = CASE WHEN ?13 THEN tables.payment_lock ELSE excluded.payment_lock END, "
        "payment_lock_since = CASE WHEN ?13 OR excluded.payment_lock != 0 THEN tables.payment_lock_since END, "
        "updated_at = excluded.updated_at",
        id, json_i64(json_member(t, "tenant_id")).value_or(0), text_or(t, "table_no", ""),
        json_opt_string(json_member(t, "label")), json_i64(json_member(t, "capacity")).value_or(0),
        open->has_value() ? std::string("occupied") : server_status, server_status,
        json_i64(json_member(t, "sort_order")).value_or(0), json_opt_string(json_member(t, "zone")), cloud.online_paid,
        cloud.payment_lock, now, held);
}

// Writes one order with its lines as a JSON text, replacing the earlier copy of the same
// `server_id`. An `items` member that is missing or not an array gives an order without lines, not
// a failure.
Status upsert_remote_order(Connection& conn, const json::Json& o, std::int64_t server_id) {
    std::vector<orders::RemoteOrderItem> items;
    if (const json::Json* lines = json_member(o, "items"); lines != nullptr && lines->is_array()) {
        for (const auto& line : *lines) items.push_back(remote_order_item_from_cloud(line));
    }
    std::optional<std::int64_t> table_id = json_i64(json_member(o, "table_id"));
    // A table moved here and not yet pushed stays where this device put it.
    auto stored = conn.query_rows<std::optional<std::int64_t>>(
        "SELECT table_id FROM remote_orders WHERE server_id = ?1", server_id);
    if (!stored) return fail(std::move(stored.error()));
    if (!stored->empty()) {
        // Say the order is stored on table 7 and the cloud says 3. While a bill on table 7 has
        // something unsent, 7 is kept; once that has gone out, the next copy of the order takes
        // the cloud's table. An order stored without a table has nothing to keep and takes the
        // cloud's at once.
        if (const auto local_table = std::get<0>(stored->front()); local_table && local_table != table_id) {
            auto held = table_held(conn, *local_table);
            if (!held) return fail(std::move(held.error()));
            if (*held) table_id = local_table;
        }
    }
    const double total = json_f64(o, "total");
    return conn.execute(
        "INSERT INTO remote_orders (server_id, tenant_id, table_id, session_server_id, session_status, order_no, "
        "status, source, subtotal, total, currency, customer_note, items_json, created_at, updated_at, "
        "kds_prepared) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, 'TRY', ?10, ?11, ?12, ?13, ?14) "
        "ON CONFLICT(server_id) DO UPDATE SET table_id = excluded.table_id, "
        "session_server_id = excluded.session_server_id, session_status = excluded.session_status, "
        "order_no = excluded.order_no, status = excluded.status, source = excluded.source, "
        "subtotal = excluded.subtotal, total = excluded.total, currency = excluded.currency, "
        "customer_note = excluded.customer_note, items_json = excluded.items_json, "
        "created_at = excluded.created_at, updated_at = excluded.updated_at, kds_prepared = excluded.kds_prepared",
        server_id, json_i64(json_member(o, "tenant_id")).value_or(0), table_id, json_i64(json_member(o, "session_id")),
        text_or(o, "session_status", "open"), json_i64(json_member(o, "order_no")).value_or(0),
        text_or(o, "status", ""), text_or(o, "source", ""), total, json_opt_string(json_member(o, "customer_note")),
        serialize_remote_order_items(items), json_opt_string(json_member(o, "created_at")),
        json_opt_string(json_member(o, "updated_at")), json_bool(o, "kds_prepared", false));
}

// Applies one page under the lock; the first write failure is kept (the page's cursor is then not stored) while
// the other orders of the page are still written.
Status apply_order_page(Connection& conn, const json::Json& orders_list, const std::optional<std::string>& cursor) {
    std::optional<Error> first_failure;
    for (const auto& o : orders_list) {
        const auto id = json_i64(json_member(o, "id"));
        // An order without a readable id cannot be matched to a row. It is skipped without
        // counting as a failure, so it does not hold the cursor back and make the same page come
        // again.
        if (!id) continue;
        if (auto s = upsert_remote_order(conn, o, *id); !s) {
            log::warn(kLogTarget, "pull_remote_orders: siparis {} (server_id) uygulanamadi, atlanip devam edildi: {}",
                      *id, s.error().message());
            if (!first_failure) first_failure = std::move(s.error());
        }
    }
    if (first_failure) return fail(std::move(*first_failure));
    // Stored after the orders and in the caller's transaction, so a saved cursor means that no
    // write of its page failed. A page without a cursor leaves the earlier one in place.
    if (cursor) return store::meta_set(conn, "remote_orders_cursor", *cursor);
    return {};
}

}  // namespace

// Works byte by byte, so a UTF-8 letter of two bytes becomes two escapes. The cursor needs this
// because a plain "+" in a query is commonly read as a space: "+" is 0x2B, whose high half 2 and
// low half 11 pick "2" and "B", giving "%2B".
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Where `char` is signed, a byte such as 0xC3 is negative, and shifting it would index in
        // front of `kHex`. As unsigned it gives 12 and 3, hence "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

orders::RemoteOrderItem remote_order_item_from_cloud(const json::Json& line) {
    orders::RemoteOrderItem item;
    item.name_snapshot = text_or(line, "name_snapshot", "");
    // A line whose quantity cannot be read counts as one piece, not as none.
    item.qty = json_i64(json_member(line, "qty")).value_or(1);
    item.unit_price = json_f64(line, "unit_price");
    item.line_total = json_f64(line, "line_total");
    item.line_note = json_opt_string(json_member(line, "line_note"));
    item.station = json_opt_string(json_member(line, "station"));
    item.status = json_opt_string(json_member(line, "status"));
    item.menu_item_uid = json_opt_string(json_member(line, "menu_item_uid"));
    if (const json::Json* mods = json_member(line, "modifiers"); mods != nullptr && mods->is_array()) {
        item.modifiers.assign(mods->begin(), mods->end());
    }
    const json::Json* service = json_member(line, "service_type");
    // Only the exact text "paket" is kept; a missing member, another type or an unknown word
    // becomes "dinein", so the field has one of two values.
    item.service_type = service != nullptr && service->is_string() && *service == "paket" ? "paket" : "dinein";
    return item;
}

std::string serialize_remote_order_items(const std::vector<orders::RemoteOrderItem>& items) {
    try {
        return nlohmann::ordered_json(items).dump();
    } catch (const nlohmann::json::exception&) {
        // `dump` throws on text that is not valid UTF-8. The order is then stored with an empty
        // list of lines, so one bad text neither escapes as an exception nor stops the page.
        return "[]";
    }
}

// Fetches the whole list once, then writes table by table. The first failing write ends the step;
// the tables before it were written in holds of their own and stay, and the next pass goes through
// the full list again.
Status pull_tables(const store::StoreHandle& store, const config::Config& config) {
    if (!cloud_configured(config)) return {};
    auto answer = get_json(config, sync_base_url(config) + kTablesPath, "masalar cekilemedi: HTTP {}");
    if (!answer) return fail(std::move(answer.error()));
    if (!*answer) return {};
    const json::Json& list = answer_data(**answer);
    if (!list.is_array() || list.empty()) return {};
    // Taken once before the loop, so the tables of one pull share the same `updated_at`.
    const std::string now = now_rfc3339();
    // One table per hold of the store lock: a command waits behind one table at most.
    for (const auto& t : list) {
        const auto id = json_i64(json_member(t, "id"));
        if (!id) continue;
        // A mirror the next pass writes again: its commit need not wait for the disk.
        if (auto s = store.with_unit([&](Connection& c) {
                return store::without_disk_sync(c, [&](Connection& inner) { return upsert_table(inner, t, *id, now); });
            });
            !s) {
            return s;
        }
    }
    return {};
}

// Fetches and applies pages in turn, without the store lock during a request. A failed request
// ends the step at once, and the pages applied before it keep their rows and their cursor, so the
// next pass asks from there.
Status pull_remote_orders(const store::StoreHandle& store, const config::Config& config) {
    if (!cloud_configured(config)) return {};
    auto stored = store.with_unit([](Connection& c) -> Result<std::optional<std::string>> {
        return store::meta_get_checked(c, "remote_orders_cursor");
    });
    if (!stored) return fail(std::move(stored.error()));
    std::optional<std::string> cursor = std::move(*stored);
    // An empty cursor means the same as none: the request goes out without `since`.
    if (cursor && cursor->empty()) cursor.reset();

    std::optional<Error> page_failure;
    // The bound keeps one pass from spending its time on a long backlog; whatever is left follows
    // in the next pass from the stored cursor.
    for (int page = 0; page < kRemoteOrderPages; ++page) {
        std::string url = sync_base_url(config) + kRemoteOrdersPath + "?limit=200";
        if (cursor) url += "&since=" + percent_encode(*cursor);
        auto answer = get_json(config, url, "remote siparisler cekilemedi: HTTP {}");
        if (!answer) return fail(std::move(answer.error()));
        if (!*answer) return {};
        const json::Json* list = json_member(**answer, "orders");
        // Static so that the reference below stays valid and the choice between the two lists
        // copies neither.
        static const json::Json kNone = json::Json::array();
        const json::Json& orders_list = list != nullptr && list->is_array() ? *list : kNone;
        std::optional<std::string> next = json_opt_string(json_member(**answer, "cursor"));
        if (next && next->empty()) next.reset();

        // One commit for the page and its cursor, which need not wait for the disk: lost together, the page is
        // asked for again.
        auto applied = store.with_unit([&](Connection& c) {
            return store::without_disk_sync(c, [&](Connection& inner) -> Status {
                auto tx = store::Transaction::begin(inner, store::Transaction::Mode::Immediate);
                if (!tx) return fail(std::move(tx.error()));
                // The orders written before a failing one stay written, as without the transaction.
                const Status page_applied = apply_order_page(inner, orders_list, next);
                if (auto s = tx->commit(); !s) return s;
                return page_applied;
            });
        });
        if (!applied) {
            // The page is asked for again next pass; its orders are upserted, so the repeat is harmless.
            page_failure = std::move(applied.error());
            // Leaves the loop instead of returning, so that the totals are still refreshed for the
            // orders that were written.
            break;
        }
        if (next) cursor = std::move(next);
        // An empty page ends the loop even if the cloud says there is more, since asking on would
        // bring no progress.
        if (!json_bool(**answer, "has_more", false) || orders_list.empty()) break;
    }
    auto refreshed = store.with_unit([](Connection& c) { return tables::refresh_remote_totals(c); });
    // The page's failure goes first; an error of the refresh is returned when the pages themselves
    // went through.
    if (page_failure) return fail(std::move(*page_failure));
    return refreshed;
}

}  // namespace tavolin::sync
