/*
 * Rebinds orders, payments, QR money and cloud orders from one bill or table to another. A merge
 * stamps the moved rows with the source bill's id and stores what it took from the table under a
 * meta key; the undo relies on both, so what one writes the other must be able to read. The
 * helpers that write open no transaction of their own: merge_sessions, unmerge_session and
 * transfer_session validate first, then call them between begin and commit. Bill totals are
 * refreshed after the rows have moved, and the outbox change belongs to the same commit as the
 * local one.
 */
#include "core/pos/closing/merge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/pos/closing/close.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/tables/tables.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/time.hpp"

namespace tavolin::closing {

namespace {

// Used to queue the merge row, to look up the unsent ones and to withdraw them. If these uses
// differed, the undo would not find the row that the merge had queued.
constexpr std::string_view kMergeOperation = "session.merge";

// What a merge took from the source table.
struct MovedFromTable {
    // The amount added to the receiving table, already rounded to two decimals. Zero means there
    // is no QR money to give back.
    double online_paid = 0;
    std::vector<std::int64_t> remote_order_ids;
};

// Gives the server ids of the cloud orders standing open on the table, in ascending order, or an
// empty list when there are none. move_table_money must call it before its updates: afterwards the
// moved orders carry the other table's id and cannot be told from the ones already there.
Result<std::vector<std::int64_t>> open_remote_order_ids(Connection& conn, std::int64_t table_id) {
    auto rows = conn.query_rows<std::int64_t>(
        "SELECT server_id FROM remote_orders WHERE table_id = ?1 AND session_status = 'open' ORDER BY server_id",
        table_id);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<std::int64_t> ids;
    ids.reserve(rows->size());
    for (const auto& [id] : *rows) ids.push_back(id);
    return ids;
}

// The table's QR money and open remote orders go to the other table; gives what moved.
Result<MovedFromTable> move_table_money(Connection& conn, std::int64_t from_table, std::int64_t to_table,
                                        double online_paid) {
    MovedFromTable moved;
    // With one table on both sides the updates below would first add the money and then set the
    // same row to zero. A table holding 50.00 would go to 100.00 and then to 0, so nothing is
    // touched and nothing is reported as moved.
    if (from_table == to_table) return moved;
    auto ids = open_remote_order_ids(conn, from_table);
    if (!ids) return fail(std::move(ids.error()));
    moved.remote_order_ids = std::move(*ids);
    // The amount comes from the caller's bill view, not from a fresh read of the table. With 30.00
    // passed in and 20.00 already on the receiving table, that table ends at 50.00 and the giving
    // table at 0.
    moved.online_paid = round2(online_paid);
    if (auto s = conn.execute("UPDATE tables SET online_paid = ROUND(COALESCE(online_paid, 0) + ?1, 2) WHERE id = ?2",
                              moved.online_paid, to_table);
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = conn.execute("UPDATE tables SET online_paid = 0 WHERE id = ?1", from_table); !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = conn.execute("UPDATE remote_orders SET table_id = ?1 WHERE table_id = ?2 AND session_status = 'open'",
                              to_table, from_table);
        !s) {
        return fail(std::move(s.error()));
    }
    return moved;
}

// Looks for the stamp of an earlier merge on the bill's orders and payments. A row has room for
// one origin: if bill 5 went into 7 and 7 then went into 9, the rows from 5 would be restamped as
// coming from 7, and the merge of 5 could no longer be undone.
Result<bool> holds_earlier_merge(Connection& conn, std::int64_t session_local_id) {
    auto found = conn.query_value<std::int64_t>(
        "SELECT EXISTS (SELECT 1 FROM orders WHERE session_local_id = ?1 AND merged_from_session_id IS NOT NULL "
        "UNION ALL SELECT 1 FROM session_payments WHERE session_local_id = ?1 AND merged_from_session_id IS NOT NULL)",
        session_local_id);
    if (!found) return fail(std::move(found.error()));
    return found->value_or(0) != 0;
}

// Writes the move as JSON under the source bill's key, inside the merge's transaction, so the note
// exists only if the merge does. A merge that moved neither money nor remote orders leaves no
// note, and recall_moved reads a missing note as an empty move.
Status remember_moved(Connection& conn, std::int64_t source, const MovedFromTable& moved) {
    if (moved.online_paid == 0 && moved.remote_order_ids.empty()) return {};
    json::Json j = json::Json::object();
    j["online_paid"] = moved.online_paid;
    j["remote_order_ids"] = moved.remote_order_ids;
    return store::meta_set(conn, merge_moved_key(source), json::write_compact_sorted(j));
}

// Reads a remembered move; a value that does not read is treated as nothing moved.
Result<MovedFromTable> recall_moved(Connection& conn, std::int64_t source) {
    auto stored = store::meta_get_checked(conn, merge_moved_key(source));
    if (!stored) return fail(std::move(stored.error()));
    MovedFromTable moved;
    if (!*stored) return moved;
    auto j = json::parse_strict(**stored);
    if (!j || !j->is_object()) return moved;
    // The two members are read independently, so a damaged list of ids does not lose the money and
    // the reverse holds too. Array entries that are not integers are skipped.
    if (auto it = j->find("online_paid"); it != j->end() && it->is_number()) moved.online_paid = it->get<double>();
    if (auto it = j->find("remote_order_ids"); it != j->end() && it->is_array()) {
        for (const auto& id : *it) {
            if (id.is_number_integer()) moved.remote_order_ids.push_back(id.get<std::int64_t>());
        }
    }
    return moved;
}

// Gives back what the merge took: the QR money, never more than the table now holds, and the remote orders still
// open on the table.
Status give_back_moved(Connection& conn, const MovedFromTable& moved, std::int64_t from_table, std::int64_t to_table) {
    // Here from_table is the table of the bill that absorbed the merge and to_table the one that
    // gets its things back, the reverse of the merge's direction. When both are the same there is
    // nothing to carry over.
    if (from_table == to_table) return {};
    if (moved.online_paid > 0) {
        auto held = conn.query_value<double>("SELECT COALESCE(online_paid, 0) FROM tables WHERE id = ?1", from_table);
        if (!held) return fail(std::move(held.error()));
        // Part of the money may have left the table since the merge, so the amount is capped by
        // what is there now. With 30.00 remembered and 12.00 held, 12.00 goes back; a missing row
        // or a negative balance gives 0 and both updates are skipped.
        const double back = round2(std::min(moved.online_paid, std::max(held->value_or(0.0), 0.0)));
        if (back > 0) {
            if (auto s = conn.execute("UPDATE tables SET online_paid = ROUND(COALESCE(online_paid, 0) - ?1, 2) "
                                      "WHERE id = ?2",
                                      back, from_table);
                !s) {
                return s;
            }
            if (auto s = conn.execute("UPDATE tables SET online_paid = ROUND(COALESCE(online_paid, 0) + ?1, 2) "
                                      "WHERE id = ?2",
                                      back, to_table);
                !s) {
                return s;
            }
        }
    }
    // The conditions on table and status are checked for each id, so an order that has since
    // closed or gone to another table stays where it is. An id that matches nothing changes no row
    // and is not an error.
    for (const std::int64_t id : moved.remote_order_ids) {
        if (auto s = conn.execute("UPDATE remote_orders SET table_id = ?1 WHERE server_id = ?2 AND table_id = ?3 AND "
                                  "session_status = 'open'",
                                  to_table, id, from_table);
            !s) {
            return s;
        }
    }
    return {};
}

// The row is filed under the source bill, which is how unsent_merge finds it again, and
// target_local_session_id is the member that function reads back. The same fresh key goes into the
// payload and to the outbox call.
Status queue_merge(Connection& conn, std::int64_t source, std::int64_t target, SysTime now) {
    const std::string key = new_uid();
    json::Json payload = json::Json::object();
    payload["idempotency_key"] = key;
    payload["local_session_id"] = source;
    payload["target_local_session_id"] = target;
    return outbox::outbox_enqueue(conn, "session", source, kMergeOperation, json::write_compact_sorted(payload), key,
                                  now);
}

// Takes the revision from the caller and does not read it, so it must match what the sessions row
// holds once the caller's change is committed.
Status queue_transfer(Connection& conn, std::int64_t session, std::int64_t table_id, std::int64_t rev, SysTime now) {
    const std::string key = new_uid();
    json::Json payload = json::Json::object();
    payload["idempotency_key"] = key;
    payload["local_session_id"] = session;
    payload["rev"] = rev;
    payload["table_id"] = table_id;
    return outbox::outbox_enqueue(conn, "session", session, "session.transfer", json::write_compact_sorted(payload),
                                  key, now);
}

// The bills' remote totals follow the remote orders that moved, and their totals are recomputed. Only the two
// tables' open bills can have changed: a move leaves every other bill's orders and cloud orders as they were.
Status recompute_bills(Connection& conn, std::int64_t table_a, std::int64_t table_b) {
    return tables::refresh_remote_totals_on(conn, table_a, table_b);
}

// A zero count means there is no merge left that the device can take back. The target can be empty
// while the count is positive, when the newest payload does not parse or names no integer target.
struct UnsentMerge {
    std::int64_t count = 0;
    std::optional<std::int64_t> target;
};

// The bill's unsent merge rows and the target the newest of them names.
Result<UnsentMerge> unsent_merge(Connection& conn, std::int64_t merged) {
    auto rows = conn.query_rows<std::string>(
        "SELECT payload_json FROM sync_queue WHERE entity_type = 'session' AND entity_local_id = ?1 AND "
        "operation = ?2 AND synced_at IS NULL ORDER BY id DESC",
        merged, kMergeOperation);
    if (!rows) return fail(std::move(rows.error()));
    UnsentMerge out;
    out.count = static_cast<std::int64_t>(rows->size());
    if (rows->empty()) return out;
    // The rows come newest first, so the front one is the latest merge of this bill. A payload
    // that cannot be read is no error here: the target stays empty and merge_target searches the
    // orders instead.
    auto payload = json::parse_strict(std::get<0>(rows->front()));
    if (payload && payload->is_object()) {
        if (auto it = payload->find("target_local_session_id"); it != payload->end() && it->is_number_integer()) {
            out.target = it->get<std::int64_t>();
        }
    }
    return out;
}

// The bill that holds the merged bill's orders. The merge row names it, and its orders never leave it while it
// stays open (it cannot itself be merged on); only a row without a readable target makes us look through all orders.
Result<std::optional<std::int64_t>> merge_target(Connection& conn, std::int64_t merged,
                                                 std::optional<std::int64_t> named) {
    if (!named) {
        return conn.query_value<std::int64_t>(
            "SELECT session_local_id FROM orders WHERE merged_from_session_id = ?1 LIMIT 1", merged);
    }
    // The named bill is accepted only if it holds at least one order stamped with the merged
    // bill's id. If the payload names 12 and bill 12 has an order that came from 7, the undo of 7
    // goes on with 12; otherwise the result is empty and unmerge_session refuses.
    auto holds = conn.query_value<std::int64_t>(
        "SELECT 1 FROM orders WHERE session_local_id = ?1 AND merged_from_session_id = ?2 LIMIT 1", *named, merged);
    if (!holds) return fail(std::move(holds.error()));
    return *holds ? named : std::nullopt;
}

}  // namespace

std::string merge_moved_key(std::int64_t source_local_id) { return fmt::format("merge_moved:{}", source_local_id); }

// Folds the source into the target by repointing rows, not copying them, so each order and payment
// keeps its identity. The target may already hold other merged bills, since their rows carry their
// own stamps; only the source must be free of them.
Result<orders::SessionView> merge_sessions(Connection& conn, std::int64_t source_local_id, std::int64_t target_local_id,
                                           const Clock& clock) {
    if (source_local_id == target_local_id) return fail("bir adisyon kendisiyle birleştirilemez");
    // One reading of the clock serves the views, the closing time, the table status and the outbox
    // row, so they agree on when the merge happened.
    const SysTime now = clock.now();
    auto source = orders::session_view(conn, source_local_id, now);
    if (!source) return fail(std::move(source.error()));
    auto target = orders::session_view(conn, target_local_id, now);
    if (!target) return fail(std::move(target.error()));
    if (source->status != "open" || target->status != "open") return fail("yalnız açık adisyonlar birleştirilebilir");
    auto chained = holds_earlier_merge(conn, source_local_id);
    if (!chained) return fail(std::move(chained.error()));
    if (*chained) {
        return fail(
            "bu adisyon zaten önceki bir birleştirmenin sonucu — zincirli birleştirme desteklenmiyor (kaynağın kökeni "
            "kaybolur). Önce bu adisyonu geri alın (unmerge), sonra yeniden birleştirin");
    }
    // A lock on either bill stops the merge outright. transfer_session instead lets
    // guard_qr_payment_lock decide whether a lock still stands in the way.
    if (source->payment_lock || target->payment_lock) {
        return fail("müşteri QR ile ödeme yapıyor — birleştirme şu an yapılamaz (ödeme tamamlansın)");
    }

    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // The stamp in merged_from_session_id is the only thing that later separates these orders from
    // the target's own. The table changes along with the bill, because orders carry their own
    // table id.
    if (auto s = conn.execute("UPDATE orders SET session_local_id = ?1, table_id = ?2, merged_from_session_id = ?3 "
                              "WHERE session_local_id = ?3",
                              target_local_id, target->table_id, source_local_id);
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = conn.execute("UPDATE session_payments SET session_local_id = ?1, merged_from_session_id = ?2 "
                              "WHERE session_local_id = ?2",
                              target_local_id, source_local_id);
        !s) {
        return fail(std::move(s.error()));
    }
    // The guests are added to the target while the source row keeps its own count, which the undo
    // subtracts again. A target of 3 and a source of 2 give 5, and undoing gives 5 - 2 = 3.
    if (auto s = conn.execute("UPDATE sessions SET guest_count = guest_count + ?1 WHERE local_id = ?2",
                              source->guest_count, target_local_id);
        !s) {
        return fail(std::move(s.error()));
    }
    auto moved = move_table_money(conn, source->table_id, target->table_id, source->online_paid);
    if (!moved) return fail(std::move(moved.error()));
    if (auto s = remember_moved(conn, source_local_id, *moved); !s) return fail(std::move(s.error()));
    // The source must stop being open before recompute_bills runs, since that refreshes the open
    // bills of the two tables and this one has just lost its orders.
    if (auto s = conn.execute("UPDATE sessions SET status = 'merged', closed_at = ?1 WHERE local_id = ?2",
                              format_rfc3339(now), source_local_id);
        !s) {
        return fail(std::move(s.error()));
    }
    // Two bills on one table: the table keeps serving the target.
    if (source->table_id != target->table_id) {
        if (auto s = tables::set_table_status(conn, source->table_id, "available", now); !s) {
            return fail(std::move(s.error()));
        }
    }
    if (auto s = recompute_bills(conn, source->table_id, target->table_id); !s) return fail(std::move(s.error()));
    // Queued before the commit, so a merge is not kept locally without the row that reports it,
    // nor reported without having been kept.
    if (auto s = queue_merge(conn, source_local_id, target_local_id, now); !s) return fail(std::move(s.error()));
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    // Read again after the commit to show the moved orders and new totals. A failure here is
    // returned as an error although the merge itself already stands.
    return orders::session_view(conn, target_local_id, now);
}

// Finds the absorbing bill from the unsent outbox row and the order stamps, then reverses the
// merge step by step. It is possible only while the merge row is unsent, the source's table has no
// open bill and the absorbing bill is still open with at least one stamped order.
Result<orders::SessionView> unmerge_session(Connection& conn, std::int64_t merged_local_id, const Clock& clock) {
    const SysTime now = clock.now();
    auto unsent = unsent_merge(conn, merged_local_id);
    if (!unsent) return fail(std::move(unsent.error()));
    if (unsent->count == 0) return fail("Birleştirme buluta işlendi (ya da kaydı yok) — cihazdan geri alınamaz.");
    auto merged = orders::session_view(conn, merged_local_id, now);
    if (!merged) return fail(std::move(merged.error()));
    if (merged->status != "merged") return fail("yalnız birleştirilmiş (merged) adisyon geri alınabilir");
    // The bill is reopened on its old table, so another party seated there since the merge would
    // leave two open bills on it.
    auto open_here = conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM sessions WHERE table_id = ?1 AND status = 'open'", merged->table_id);
    if (!open_here) return fail(std::move(open_here.error()));
    if (open_here->value_or(0) > 0) return fail("kaynak masada açık adisyon var — birleştirme geri alınamaz");
    auto target = merge_target(conn, merged_local_id, unsent->target);
    if (!target) return fail(std::move(target.error()));
    if (!*target) return fail("bu birleştirmeye ait taşınmış sipariş yok — geri alınamaz (eski/damgasız birleştirme)");
    const std::int64_t target_id = **target;
    // The table is read now and not taken from the time of the merge: the target may have been
    // transferred since, and the QR money and remote orders went along with it.
    auto target_row = conn.query_rows<std::string, std::int64_t>(
        "SELECT status, table_id FROM sessions WHERE local_id = ?1", target_id);
    if (!target_row) return fail(std::move(target_row.error()));
    if (target_row->empty() || std::get<0>(target_row->front()) != "open") {
        return fail("hedef adisyon artık açık değil (kapandı/başka bir işleme girdi) — birleştirme geri alınamaz");
    }
    const std::int64_t target_table = std::get<1>(target_row->front());
    auto moved = recall_moved(conn, merged_local_id);
    if (!moved) return fail(std::move(moved.error()));

    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // First: while a push is sending the merge row the cloud may be taking the merge, so nothing may change.
    if (auto w = outbox::outbox_withdraw_unsent(conn, "session", merged_local_id, kMergeOperation); !w) {
        return fail(std::move(w.error()));
    }
    // Matches the stamp as well as the bill, so the target's own orders and those merged in from
    // other bills stay. Clearing the stamp lets the reopened bill pass holds_earlier_merge and be
    // merged again.
    if (auto s = conn.execute("UPDATE orders SET session_local_id = ?1, table_id = ?2, merged_from_session_id = NULL "
                              "WHERE session_local_id = ?3 AND merged_from_session_id = ?1",
                              merged_local_id, merged->table_id, target_id);
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = conn.execute("UPDATE session_payments SET session_local_id = ?1, merged_from_session_id = NULL "
                              "WHERE merged_from_session_id = ?1",
                              merged_local_id);
        !s) {
        return fail(std::move(s.error()));
    }
    // The floor of zero covers a target whose guest count was lowered after the merge: 1 guest now
    // and 2 to take away gives 0, not -1.
    if (auto s = conn.execute("UPDATE sessions SET guest_count = MAX(guest_count - ?1, 0) WHERE local_id = ?2",
                              merged->guest_count, target_id);
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = give_back_moved(conn, *moved, target_table, merged->table_id); !s) return fail(std::move(s.error()));
    // A later merge of this bill that takes nothing from its table writes no note. If the old one
    // were left behind, the undo of that later merge would read it and move the same money a
    // second time.
    if (auto s = store::meta_delete(conn, merge_moved_key(merged_local_id)); !s) return fail(std::move(s.error()));
    if (auto s =
            conn.execute("UPDATE sessions SET status = 'open', closed_at = NULL WHERE local_id = ?1", merged_local_id);
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = tables::set_table_status(conn, merged->table_id, "occupied", now); !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = recompute_bills(conn, merged->table_id, target_table); !s) return fail(std::move(s.error()));
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    return orders::session_view(conn, merged_local_id, now);
}

// Moves the open bill as a whole and keeps its id, so no stamp or note for an undo is written.
// Orders that an earlier merge brought in travel too and keep their stamps, which leaves that
// merge open to being undone.
Result<orders::SessionView> transfer_session(Connection& conn, std::int64_t session_local_id,
                                             std::int64_t target_table_id, const Clock& clock) {
    const SysTime now = clock.now();
    auto view = orders::session_view(conn, session_local_id, now);
    if (!view) return fail(std::move(view.error()));
    if (view->status != "open") return fail("yalnız açık adisyon taşınabilir");
    if (target_table_id == view->table_id) {
        // Nothing moves; the cloud still hears of the table the bill stands on.
        if (auto s = queue_transfer(conn, session_local_id, view->table_id, view->transfer_rev, now); !s) {
            return fail(std::move(s.error()));
        }
        return view;
    }
    // The number and label are copied onto the bill below, so they must be read from the target
    // table first. An empty result means the table id does not exist.
    auto table = conn.query_rows<std::string, std::optional<std::string>>(
        "SELECT table_no, label FROM tables WHERE id = ?1", target_table_id);
    if (!table) return fail(std::move(table.error()));
    if (table->empty()) return fail("hedef masa bulunamadı");
    const auto& [table_no, label] = table->front();
    auto occupied = tables::find_open_session(conn, target_table_id);
    if (!occupied) return fail(std::move(occupied.error()));
    if (*occupied) return fail("hedef masa dolu — birleştirmek için 'Birleştir'i kullanın");
    if (view->payment_lock) {
        if (auto s = guard_qr_payment_lock(conn, view->table_id, view->payment_lock_since, clock); !s) {
            return fail(std::move(s.error()));
        }
    }

    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // The revision goes up in the database by the same step that the queued row uses. A bill read
    // at revision 4 is stored as 5 and reported as 5 through transfer_rev + 1 below.
    if (auto s = conn.execute("UPDATE sessions SET table_id = ?1, table_no = ?2, table_label = ?3, "
                              "transfer_rev = transfer_rev + 1 WHERE local_id = ?4",
                              target_table_id, table_no, label, session_local_id);
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = conn.execute("UPDATE orders SET table_id = ?1 WHERE session_local_id = ?2", target_table_id,
                              session_local_id);
        !s) {
        return fail(std::move(s.error()));
    }
    // The two tables differ here, because the same-table case has already returned. What moved is
    // not kept, as there is no undo for a transfer; only a failure matters.
    if (auto m = move_table_money(conn, view->table_id, target_table_id, view->online_paid); !m) {
        return fail(std::move(m.error()));
    }
    if (auto s = tables::set_table_status(conn, view->table_id, "available", now); !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = tables::set_table_status(conn, target_table_id, "occupied", now); !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = recompute_bills(conn, view->table_id, target_table_id); !s) return fail(std::move(s.error()));
    if (auto s = queue_transfer(conn, session_local_id, target_table_id, view->transfer_rev + 1, now); !s) {
        return fail(std::move(s.error()));
    }
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    return orders::session_view(conn, session_local_id, now);
}

}  // namespace tavolin::closing
