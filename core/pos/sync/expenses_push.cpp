/*
 * Sends new, changed and earlier refused expenses to the cloud and remembers how far it got.
 * push_expenses reads a batch under the store's lock, posts it with the lock released, then writes
 * the markers and the list of refused uids in a second hold. That state lives in three meta
 * entries, which move only after a 2xx answer that could be read. A failure before that leaves
 * them alone, and the same expenses go out on a later pass.
 */
#include "core/pos/sync/expenses_push.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/disk_sync.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/pos/sync/cloud_call.hpp"
#include "core/pos/sync/lenient_json.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"

namespace tavolin::sync {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::sync";

}  // namespace

namespace {

using store::Connection;

// Two markers work together: the highest id sent finds new rows, and the latest change time sent
// finds older rows edited since.
constexpr const char* kPushedIdKey = "expenses_pushed_id";
constexpr const char* kPushedAtKey = "expenses_last_pushed_at";
constexpr const char* kSkippedKey = "expenses_skipped_uids";

// expense_push_json reads these columns by position, so both must change together. The change time
// must also stay second, because the batch query orders by column 2. The left join keeps an
// expense whose staff member is missing, with a null name.
constexpr std::string_view kExpenseColumns =
    "SELECT e.local_id, COALESCE(e.updated_at, e.created_at), e.uid, e.business_id, e.supplier, e.invoice_no, "
    "e.category, e.amount_cents, e.vat_cents, e.payment_method, e.from_drawer, e.created_at, e.note, e.deleted_at, "
    "s.name, e.paid_to FROM expenses e LEFT JOIN staff s ON s.id = e.staff_id";

// What one pass sends, and where the markers go once the cloud has taken it.
struct Batch {
    nlohmann::ordered_json expenses = nlohmann::ordered_json::array();
    std::int64_t max_id = 0;
    std::string max_changed_at;
    // Refused entries whose retry time has not come. They are carried along unsent, because the
    // stored list is replaced as a whole and they would otherwise be lost.
    std::vector<SkippedExpenseEntry> waiting;
};

// The batch and the retries, read under one hold of the lock. The new and the changed rows are found along their
// indexes, so a pass with nothing to send reads none of the year's expenses. Ordered by change time, then id, with one
// row more than is sent: when rows are left out, the change-time marker stays below the first of them, so a later pass
// still finds every one of them whatever ids the batch carried.
Result<std::optional<Batch>> read_batch(Connection& conn, SysTime now) {
    Batch batch;
    // A missing marker starts from the beginning: 0 for the id, and below the empty text, which
    // sorts before any time.
    batch.max_id = store::parse_i64_decimal(store::meta_get(conn, kPushedIdKey).value_or("")).value_or(0);
    batch.max_changed_at = store::meta_get(conn, kPushedAtKey).value_or("");
    const std::vector<SkippedExpenseEntry> skipped =
        load_skipped_expenses(store::meta_get(conn, kSkippedKey).value_or(""));
    // Times are compared as text. This works because the stored attempts are written by the same
    // format_rfc3339.
    const std::string cutoff = format_rfc3339(now - kExpenseRetryAfter);
    std::vector<std::string> retry;
    for (const auto& entry : skipped) {
        // An entry without a time is retried at once, and so is one whose time equals the cutoff.
        if (entry.last_attempt_at && *entry.last_attempt_at > cutoff) {
            batch.waiting.push_back(entry);
        } else {
            retry.push_back(entry.uid);
        }
    }

    // A row that is both new and changed is found by both inner queries, yet IN yields it once.
    // SQLite refuses to prepare a statement whose INDEXED BY names an index that does not exist.
    auto select =
        conn.prepare(fmt::format("{} WHERE e.local_id IN (SELECT local_id FROM expenses WHERE local_id > ?1 "
                                 "UNION ALL SELECT local_id FROM expenses INDEXED BY idx_expenses_changed "
                                 "WHERE COALESCE(updated_at, created_at) > ?2) ORDER BY 2, e.local_id LIMIT ?3",
                                 kExpenseColumns));
    // A statement that cannot be prepared counts as nothing to send, so the pass ends quietly and
    // the retries wait too.
    if (!select) return std::optional<Batch>();
    if (auto s = select->bind_all(batch.max_id, batch.max_changed_at, kExpenseBatch + 1); !s) {
        return fail(std::move(s.error()));
    }
    std::vector<ExpensePush> rows;
    std::optional<std::string> first_left_out;
    for (;;) {
        auto more = select->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto pushed = expense_push_json(*select, now);
        if (!pushed) return fail(std::move(pushed.error()));
        // This is the one row beyond the batch. It is read for its change time and is not sent.
        if (static_cast<int>(rows.size()) == kExpenseBatch) {
            first_left_out = pushed->changed_at;
            break;
        }
        rows.push_back(std::move(*pushed));
    }
    // The query looks for times strictly above the marker. Say rows changed at 10:00 and 10:05 are
    // sent and the first one left out also changed at 10:05. The marker then stops at 10:00,
    // because at 10:05 the row left out would never be found. The sent 10:05 row goes out once
    // more on the next pass.
    const auto raise_changed_at = [&](const std::string& changed_at) {
        if (first_left_out && changed_at >= *first_left_out) return;
        if (changed_at > batch.max_changed_at) batch.max_changed_at = changed_at;
    };
    std::set<std::int64_t> sent;
    for (auto& row : rows) {
        sent.insert(row.local_id);
        // The id marker may pass a row that was left out: with id 12 sent and id 9 left out, only
        // the change time still finds 9.
        batch.max_id = std::max(batch.max_id, row.local_id);
        raise_changed_at(row.changed_at);
        batch.expenses.push_back(std::move(row.object));
    }

    auto by_uid = conn.prepare(fmt::format("{} WHERE e.uid = ?1", kExpenseColumns));
    if (!by_uid) return fail(std::move(by_uid.error()));
    for (const auto& uid : retry) {
        // SQLite takes no new binding on a statement that has been stepped until it is reset.
        by_uid->reset();
        if (auto s = by_uid->bind(1, uid); !s) return fail(std::move(s.error()));
        auto found = by_uid->step();
        if (!found) return fail(std::move(found.error()));
        if (!*found) continue;  // the expense is gone: its entry is dropped
        auto pushed = expense_push_json(*by_uid, now);
        if (!pushed) return fail(std::move(pushed.error()));
        // A refused expense that was edited since is already in the batch through its change time
        // and must not go out twice.
        if (!sent.insert(pushed->local_id).second) continue;
        // Retries come on top of the batch size and obey the same ceiling, so a retried row with a
        // late change time cannot lift the marker past a row that was left out.
        raise_changed_at(pushed->changed_at);
        batch.expenses.push_back(std::move(pushed->object));
    }
    // With nothing to send there is no request, and the markers and the refused list stay as they
    // are.
    if (batch.expenses.empty()) return std::optional<Batch>();
    return std::optional(std::move(batch));
}

// The refused uids of the answer, each logged.
std::vector<std::string> refused_uids(const json::Json& answer) {
    std::vector<std::string> out;
    const json::Json* skipped = json_member(answer, "skipped");
    if (skipped == nullptr || !skipped->is_array()) return out;
    for (const auto& entry : *skipped) {
        const std::string uid = json_opt_string(json_member(entry, "uid")).value_or("");
        const std::string reason = json_opt_string(json_member(entry, "reason")).value_or("");
        log::warn(kLogTarget, "gider senkronu: kayıt sunucuda reddedildi (yeniden denenecek) uid={} reason={}", uid,
                  reason);
        // An entry without a uid is logged but not kept, since there would be no way to find its
        // expense again.
        if (!uid.empty()) out.push_back(uid);
    }
    return out;
}

// The three values describe one state and belong in one transaction, which the caller opens. With
// the markers moved but the list not written, a refused expense would not be retried until it was
// edited.
Status write_markers(Connection& conn, const Batch& batch, const std::vector<SkippedExpenseEntry>& skipped) {
    if (auto s = store::meta_set(conn, kPushedIdKey, fmt::format("{}", batch.max_id)); !s) return s;
    if (auto s = store::meta_set(conn, kPushedAtKey, batch.max_changed_at); !s) return s;
    return store::meta_set(conn, kSkippedKey, skipped_expenses_text(skipped));
}

}  // namespace

// Reads two forms of the list: objects with a uid and an optional time, and plain uid texts. Text
// that is not a JSON array gives an empty list.
std::vector<SkippedExpenseEntry> load_skipped_expenses(std::string_view text) {
    auto parsed = json::parse_last_wins(text);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<SkippedExpenseEntry> out;
    // The form is decided for the whole array. One entry that does not fit, or a mixture of the
    // two forms, gives an empty list and not a partial one. An empty array passes this test and
    // gives an empty list as well.
    const bool objects = std::all_of(parsed->begin(), parsed->end(), [](const json::Json& entry) {
        if (!entry.is_object()) return false;
        const auto uid = entry.find("uid");
        if (uid == entry.end() || !uid->is_string()) return false;
        const auto at = entry.find("last_attempt_at");
        return at == entry.end() || at->is_null() || at->is_string();
    });
    if (objects) {
        for (const auto& entry : *parsed) {
            // Indexing a const object by a key it lacks is undefined in this library. The test
            // above has made sure that `uid` is there and is text.
            SkippedExpenseEntry e{entry["uid"].get<std::string>(), std::nullopt};
            if (const auto at = entry.find("last_attempt_at"); at != entry.end() && at->is_string()) {
                e.last_attempt_at = at->get<std::string>();
            }
            out.push_back(std::move(e));
        }
        return out;
    }
    if (!std::all_of(parsed->begin(), parsed->end(), [](const json::Json& e) { return e.is_string(); })) return {};
    // Plain uids carry no time, so read_batch retries them on the next pass.
    for (const auto& uid : *parsed) out.push_back({uid.get<std::string>(), std::nullopt});
    return out;
}

std::string skipped_expenses_text(const std::vector<SkippedExpenseEntry>& entries) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : entries) {
        nlohmann::ordered_json item;
        item["uid"] = e.uid;
        // A missing time is written as null, which load_skipped_expenses reads back as no time.
        item["last_attempt_at"] = store::or_null(e.last_attempt_at);
        list.push_back(std::move(item));
    }
    try {
        return list.dump();
    } catch (const nlohmann::json::exception&) {
        // dump throws on text that is not valid UTF-8. The list is then stored as empty, so that
        // the markers can still be written.
        return "[]";
    }
}

Result<ExpensePush> expense_push_json(const store::Statement& row, SysTime now) {
    using Text = std::optional<std::string>;
    // The column reads share this one slot for an error. It is tested once after the last of them,
    // before any value is put into the object.
    std::optional<Error> failure;
    const auto get = [&](int index, auto& out) { store::col(row, index, out, failure); };
    ExpensePush out;
    std::string uid, supplier, category, payment_method, created;
    std::int64_t business_id = 0, amount_cents = 0, vat_cents = 0, from_drawer = 0;
    Text invoice_no, note, deleted_at, staff_name, paid_to;
    get(0, out.local_id);
    get(1, out.changed_at);
    get(2, uid);
    get(3, business_id);
    get(4, supplier);
    get(5, invoice_no);
    get(6, category);
    get(7, amount_cents);
    get(8, vat_cents);
    get(9, payment_method);
    get(10, from_drawer);
    get(11, created);
    get(12, note);
    get(13, deleted_at);
    get(14, staff_name);
    get(15, paid_to);
    if (failure) return fail(std::move(*failure));
    // The object keeps its members in the order they are added, so these lines also set the order
    // in which the cloud receives them. The change time is left out: it serves the markers alone.
    auto& o = out.object;
    o["uid"] = uid;
    o["business_id"] = business_id;
    o["supplier"] = supplier;
    o["invoice_no"] = store::or_null(invoice_no);
    o["category"] = category;
    o["amount_cents"] = amount_cents;
    o["vat_cents"] = vat_cents;
    o["payment_method"] = payment_method;
    o["from_drawer"] = from_drawer != 0;
    o["note"] = store::or_null(note);
    o["occurred_at"] = created;
    const auto occurred = parse_rfc3339(created);
    // The day is the one in the business's time zone, which near midnight can differ from the date
    // in the text: 23:30 UTC is already the next day in a zone ahead of UTC. A creation time that
    // cannot be parsed falls back to today, so the field is filled either way.
    o["day"] = occurred ? store::day_string_in_tz(*occurred, store::business_tz()) : store::today_in_business_tz(now);
    // The queries do not filter on this column, so a deleted expense is sent too, with its time
    // here.
    o["deleted_at"] = store::or_null(deleted_at);
    o["staff_name"] = store::or_null(staff_name);
    o["paid_to"] = store::or_null(paid_to);
    return out;
}

Status push_expenses(const store::StoreHandle& store, const config::Config& config, const Clock& clock) {
    const auto call = CloudCall::open(config);
    if (!call) return {};
    // Taken once, so that the retry cutoff and the fallback day rest on the same moment.
    const SysTime started = clock.now();
    auto batch = store.with_unit([&](Connection& c) { return read_batch(c, started); });
    if (!batch) return fail(std::move(batch.error()));
    // The outer result is a failed read, the inner one says whether there is anything to send.
    if (!*batch) return {};

    nlohmann::ordered_json body;
    body["expenses"] = (*batch)->expenses;
    auto response = call->post(kExpensesSyncPath, body);
    if (!response) return fail(std::move(response.error()));
    if (!response->is_success())
        return fail(fmt::format("gider senkronu HTTP {}", status_with_reason(response->status)));
    // A blank 2xx body means that nothing was refused. A body that is not JSON fails here, before
    // the markers move, so the batch is sent again.
    auto answer = answer_json(*response, json::Json::object());
    if (!answer) return fail(std::move(answer.error()));

    // Starts from the entries that were not sent. A retried uid is absent from it and returns only
    // if it is refused again: with A waiting, B and C retried and C refused, the new list is A and
    // C.
    std::vector<SkippedExpenseEntry> skipped = (*batch)->waiting;
    // Taken after the answer, so the wait for a retry runs from the refusal and not from the start
    // of the pass.
    const std::string refused_at = format_rfc3339(clock.now());
    for (const auto& uid : refused_uids(*answer)) {
        // A uid already listed gets the new time instead of a second entry, which also covers an
        // answer that names the same uid twice.
        auto kept = std::find_if(skipped.begin(), skipped.end(), [&uid](const auto& e) { return e.uid == uid; });
        if (kept != skipped.end()) {
            kept->last_attempt_at = refused_at;
        } else {
            skipped.push_back({uid, refused_at});
        }
    }
    // Without a disk sync: markers lost in a power cut only send the same expenses again.
    return store.with_unit([&](Connection& c) {
        return store::transaction_without_disk_sync(
            c, [&](Connection& inner) { return write_markers(inner, **batch, skipped); });
    });
}

}  // namespace tavolin::sync
