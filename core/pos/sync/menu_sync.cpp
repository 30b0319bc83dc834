/*
 * Exchanges the menu with the cloud and writes the answer to the local store. sync_menu sends a
 * batch and hands the answer on with an index of the uids it sent; apply_menu_delta then runs one
 * transaction for the menu and a second for the campaigns. In the first, verdicts and conflicts
 * settle the outbox rows, deltas change the menu tables, parked group links are tried again, and
 * the cursor follows after them, so it moves only together with the changes it covers. An error
 * returned by one of these steps stops the ones after it.
 */
#include "core/pos/sync/menu_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/logging.hpp"
#include "core/pos/store/disk_sync.hpp"
#include "core/pos/store/local_id.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/sync/domain_exchange.hpp"
#include "core/pos/sync/lenient_json.hpp"
#include "core/pos/sync/menu_entity.hpp"
#include "core/pos/sync/menu_links.hpp"
#include "core/pos/sync/sync_client.hpp"

namespace tavolin::sync {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::sync";

using store::Connection;
using store::MenuTable;

// Used here for ranking, parking and replay. replay_pending_links compares with its own literal of
// the same text, so the two have to change together.
constexpr std::string_view kLinkKind = "item_modifier_group";
// The text for outbox rows whose conflict brought no version of the row that could be applied.
constexpr std::string_view kConflictWithoutBody =
    "sunucu çakışma bildirdi ama güncel veri gövdesi eksik — tekrar denenecek";

// The tables a verdict's uid is looked for in, in this order.
constexpr std::array<MenuTable, 4> kVerdictTables = {MenuTable::items, MenuTable::categories, MenuTable::modifiers,
                                                     MenuTable::modifier_groups};

// A row at rev 7 stays at 7 when given 5 and goes to 9 when given 9. COALESCE is needed because
// SQLite's MAX of two values is NULL when one of them is, so a row without a rev starts from 1.
Status raise_rev(Connection& conn, MenuTable table, std::int64_t id, std::int64_t new_rev) {
    switch (table) {
        case MenuTable::items:
            return conn.execute("UPDATE menu_items SET rev = MAX(COALESCE(rev, 1), ?2) WHERE id = ?1", id, new_rev);
        case MenuTable::categories:
            return conn.execute("UPDATE menu_categories SET rev = MAX(COALESCE(rev, 1), ?2) WHERE id = ?1", id,
                                new_rev);
        case MenuTable::modifiers:
            return conn.execute("UPDATE menu_modifiers SET rev = MAX(COALESCE(rev, 1), ?2) WHERE id = ?1", id, new_rev);
        case MenuTable::modifier_groups:
            return conn.execute("UPDATE menu_modifier_groups SET rev = MAX(COALESCE(rev, 1), ?2) WHERE id = ?1", id,
                                new_rev);
    }
    return {};
}

// Two separate jobs: the loop raises the revs of the local menu rows, then mark_by_verdicts
// settles the outbox rows through the index. A uid found in none of the tables is passed over by
// the loop and is no error.
Status apply_verdicts(Connection& conn, const json::Json& answer, const outbox::UidIndex& index) {
    const json::Json* applied = json_array_member(answer, "applied");
    if (applied == nullptr) return {};
    for (const json::Json& verdict : *applied) {
        const std::string uid = outbox::json_str(verdict, "uid");
        if (uid.empty()) continue;
        // Empty when the verdict names no usable rev; the row is still looked up, but its rev
        // stays.
        const auto new_rev = json_i64(json_member(verdict, "new_rev"));
        for (MenuTable table : kVerdictTables) {
            auto id = store::local_id_by_uid(conn, table, uid);
            if (!id) return fail(std::move(id.error()));
            if (!*id) continue;
            // The rev never moves back: a local change made since the push keeps its higher rev.
            if (new_rev) (void)raise_rev(conn, table, **id, *new_rev);
            // The first table that knows the uid ends the search, so the order of kVerdictTables
            // decides if two tables hold the same one.
            break;
        }
    }
    return mark_by_verdicts(conn, applied, index, ConflictVerdict::denied);
}

// A conflict carries the cloud's version in `current`. Once that version is applied locally the
// pushed change is settled, so its outbox rows are marked synced; without it they are marked
// denied with a text.
Status apply_conflicts(Connection& conn, const json::Json& answer, const outbox::UidIndex& index) {
    const json::Json* conflicts = json_array_member(answer, "conflicts");
    if (conflicts == nullptr) return {};
    for (const json::Json& conflict : *conflicts) {
        const std::string uid = outbox::json_str(conflict, "uid");
        if (uid.empty()) continue;
        bool applied = false;
        const json::Json* current = json_member(conflict, "current");
        // Empty both when `current` is missing and when it names no kind; either way nothing is
        // applied.
        const std::string kind = current != nullptr ? outbox::json_str(*current, "kind") : std::string();
        if (!kind.empty()) {
            auto result = apply_menu_entity(conn, kind, uid, json_i64(json_member(*current, "rev")).value_or(1),
                                            json_bool(*current, "deleted", false), json_data_of(*current));
            if (!result) return fail(std::move(result.error()));
            applied = *result == EntityResult::applied;
        }
        const auto rows = outbox::uid_rows(index, uid);
        // Comes after the apply on purpose of order: the cloud's version is taken even if no row
        // of this batch carries the uid, and only the marking needs rows.
        if (rows.empty()) continue;
        Status marked = applied ? outbox::mark_outbox_synced(conn, rows)
                                : outbox::mark_outbox_denied(conn, rows, kConflictWithoutBody);
        if (!marked) return marked;
    }
    return {};
}

// Parents before children: a child listed before its parent in the answer still finds it.
int delta_rank(std::string_view kind) {
    if (kind == "category") return 0;
    if (kind == "modifier_group") return 1;
    if (kind == "item") return 2;
    if (kind == "modifier") return 3;
    if (kind == kLinkKind) return 4;
    // Kinds not known here go last, where apply_one_delta still offers them to apply_menu_entity.
    return 5;
}

Status apply_one_delta(Connection& conn, const json::Json& element, const std::string& kind, const std::string& uid) {
    const std::int64_t rev = json_i64(json_member(element, "rev")).value_or(1);
    const bool deleted = json_bool(element, "deleted", false);
    const json::Json& data = json_data_of(element);
    if (kind == kLinkKind) {
        auto link = apply_item_group_link(conn, deleted, data);
        if (!link) return fail(std::move(link.error()));
        if (*link == LinkResult::applied) {
            // Clears an older parked copy of the same link. Left in place, a parked insert would
            // be replayed after this delta and bring back a link that the delta had just deleted.
            drop_pending_link(conn, uid);
            return {};
        }
        // Parking is a success, so the cursor may move past this element; from then on the parked
        // row is what carries the link.
        return park_pending_link(conn, kLinkKind, uid, rev, deleted, data);
    }
    auto result = apply_menu_entity(conn, kind, uid, rev, deleted, data);
    if (!result) return fail(std::move(result.error()));
    // Logged and noted, but not failed: an error would undo the whole transaction, cursor
    // included, and the next pass would meet the same element again.
    if (*result == EntityResult::not_applied) {
        log::warn(kLogTarget, "bilinmeyen menu delta kind — atlaniyor (kursor ilerler) kind={} uid={}", kind, uid);
        (void)store::meta_set(conn, "menu_unknown_delta", fmt::format("{}:{}", kind, uid));
    }
    return {};
}

Status apply_deltas(Connection& conn, const json::Json& answer) {
    const json::Json* delta = json_array_member(answer, "delta");
    if (delta == nullptr) return {};
    struct Entry {
        int rank;
        std::string kind;
        std::string uid;
        // Points into the answer, which has to outlive the entries.
        const json::Json* element;
    };
    std::vector<Entry> entries;
    entries.reserve(delta->size());
    for (const json::Json& element : *delta) {
        std::string kind = outbox::json_str(element, "kind");
        std::string uid = outbox::json_str(element, "uid");
        if (kind.empty() || uid.empty()) continue;
        // Worked out first, because the next statement moves kind away.
        const int rank = delta_rank(kind);
        entries.push_back({rank, std::move(kind), std::move(uid), &element});
    }
    // Has to be stable: item A, category C, item B becomes C, A, B, and two versions of one row
    // are applied in the order in which the answer lists them.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
    for (const Entry& e : entries) {
        if (auto s = apply_one_delta(conn, *e.element, e.kind, e.uid); !s) return s;
    }
    return {};
}

Status apply_menu_answer(Connection& conn, const json::Json& answer, const outbox::UidIndex& index) {
    if (auto s = apply_verdicts(conn, answer, index); !s) return s;
    if (auto s = apply_conflicts(conn, answer, index); !s) return s;
    if (auto s = apply_deltas(conn, answer); !s) return s;
    // Replayed after the deltas, since one of them may just have brought the end that a parked
    // link was waiting for.
    constexpr std::array<std::string_view, 1> kReplayed = {kLinkKind};
    if (auto s = replay_pending_links(conn, kReplayed); !s) return s;
    // Without a next_cursor the stored one stays, and the next exchange asks from the same place.
    if (const auto cursor = json_i64(json_member(answer, "next_cursor"))) {
        if (auto s = store::meta_set(conn, "menu_cursor", std::to_string(*cursor)); !s) return s;
    }
    return store::meta_set(conn, "menu_synced_at", now_rfc3339());
}

struct CampaignRow {
    std::int64_t id = 0;
    std::string name;
    std::int64_t priority = 0;
    std::string rule_json;
};

std::vector<CampaignRow> campaign_rows(const json::Json& list) {
    std::vector<CampaignRow> rows;
    for (const json::Json& c : list) {
        const auto id = json_i64(json_member(c, "id"));
        // The id is the one member with no fallback. A missing name becomes "Kampanya", a missing
        // priority 0 and a missing rule an empty object.
        if (!id) continue;
        const json::Json* name = json_member(c, "name");
        const json::Json* rule = json_member(c, "rule");
        std::string rule_text = "{}";
        try {
            rule_text = rule != nullptr ? rule->dump() : "{}";
        } catch (const json::Json::exception&) {
            // A rule that cannot be written as JSON matches nothing.
        }
        rows.push_back({*id, name != nullptr && name->is_string() ? name->get<std::string>() : "Kampanya",
                        json_i64(json_member(c, "priority")).value_or(0), std::move(rule_text)});
    }
    return rows;
}

// Has to run in the caller's transaction: the table is emptied first, and a failing insert would
// otherwise leave it partly filled.
Status replace_campaigns(Connection& conn, const std::vector<CampaignRow>& rows) {
    if (auto s = conn.exec("DELETE FROM campaigns"); !s) return s;
    const std::string now = now_rfc3339();
    for (const CampaignRow& c : rows) {
        if (auto s = conn.execute(
                "INSERT INTO campaigns (id, name, priority, rule_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)", c.id,
                c.name, c.priority, c.rule_json, now);
            !s) {
            return s;
        }
    }
    return {};
}

}  // namespace

Status apply_menu_delta(const store::StoreHandle& store, const json::Json& whole, const outbox::UidIndex& index) {
    const json::Json& answer = answer_data(whole);
    // Without a disk sync: an answer lost in a power cut is lost with its cursor, and the next pass asks again;
    // the campaign list comes whole with every answer.
    return store.with_unit([&](Connection& c) {
        return store::without_disk_sync(c, [&](Connection& conn) -> Status {
            if (auto s = store::in_transaction(
                    conn, [&](Connection& inner) { return apply_menu_answer(inner, answer, index); });
                !s) {
                return s;
            }
            const json::Json* campaigns = json_array_member(answer, "campaigns");
            // No list and an empty list differ: without one the stored campaigns stay, while an
            // empty one removes them all.
            if (campaigns == nullptr) return Status{};
            return store::in_transaction(
                conn, [&](Connection& inner) { return replace_campaigns(inner, campaign_rows(*campaigns)); });
        });
    });
}

Status sync_menu(const store::StoreHandle& store, const config::Config& config) {
    const auto call = CloudCall::open(config);
    if (!call) return {};

    auto done = exchange_batch(*call, store, kMenuSyncPath, "menu_cursor", "menu.upsert", "menu sync hatasi");
    if (!done) return fail(std::move(done.error()));
    // Without an answer the menu tables and the cursor stay as they were.
    if (!done->answer) return {};
    // Built from the rows that were sent, so the answer's uids are matched against this batch and
    // not against rows queued since.
    return apply_menu_delta(store, *done->answer, outbox::collect_uids(done->batch.rows));
}

}  // namespace tavolin::sync
