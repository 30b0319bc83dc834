/*
 * Splits one account's debt into age bands. account_aging reads the account's rows once, parts
 * them into debits and credits, and indexes the debits by order and by session as positions in the
 * debit vector. Reversals are set against their own debits first; what they leave over joins the
 * other credits in a pool that pays debits from the oldest on. The positions hold only until the
 * debits are sorted, so the matching has to be finished before that. Nothing is written to the
 * database.
 */
#include "core/pos/accounts/aging.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/pos/accounts/ledger.hpp"
#include "core/util/money.hpp"

namespace tavolin::accounts {

namespace {

struct OpenDebit {
    std::int64_t local_id = 0;
    std::int64_t at = 0;  // Unix seconds
    // Starts at the debit's rounded amount and only shrinks as settle takes credit off it, never
    // below zero.
    double open = 0;
};

struct Credit {
    std::optional<std::int64_t> order_id;
    std::optional<std::int64_t> session_id;
    std::optional<std::string> uid;
    double amount = 0;
};

// The debits of each order or bill, in reading order.
using DebitsOf = std::unordered_map<std::int64_t, std::vector<std::size_t>>;

// Answers a reference in every case, with a static empty list for a missing id, because
// reversed_debit keeps the address.
const std::vector<std::size_t>& debits_of(const DebitsOf& index, const std::optional<std::int64_t>& id) {
    static const std::vector<std::size_t> none;
    if (!id) return none;
    auto it = index.find(*id);
    return it == index.end() ? none : it->second;
}

// NaN also becomes 0, since the comparison is false for it.
double positive(double v) { return v > 0 ? v : 0; }

std::int64_t unix_seconds(SysTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Catches uids that hold the key text itself; those made by ar_reverse_uid are hashes and have to
// be matched through reversed_debit.
bool has_reversal_prefix(const std::optional<std::string>& uid) { return uid && uid->starts_with("ar-rev:"); }

// Sets x against one debit and answers what is left of x.
double settle(OpenDebit& debit, double x) {
    const double m = std::min(x, debit.open);
    debit.open -= m;
    return x - m;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ArAging& a) {
    j = nlohmann::ordered_json::object();
    j["d0_30"] = a.d0_30;
    j["d31_60"] = a.d31_60;
    j["d61_90"] = a.d61_90;
    j["d90_plus"] = a.d90_plus;
    j["total"] = a.total;
}

Result<ArAging> account_aging(store::Connection& conn, std::int64_t account_id, SysTime now) {
    const std::int64_t now_s = unix_seconds(now);
    auto rows = conn.query_rows<std::string, double, std::optional<std::int64_t>, std::optional<std::int64_t>,
                                std::string, std::optional<std::string>, std::int64_t>(
        "SELECT kind, amount, order_local_id, session_local_id, created_at, uid, local_id FROM ar_transactions "
        "WHERE account_local_id = ?1 ORDER BY created_at ASC, local_id ASC",
        account_id);
    if (!rows) return fail(std::move(rows.error()));

    std::vector<OpenDebit> debits;
    DebitsOf by_order;
    DebitsOf by_session;
    std::vector<Credit> credits;
    for (const auto& [kind, raw_amount, order_id, session_id, created_at, uid, local_id] : *rows) {
        const double amount = round2(raw_amount);
        if (kind == "debit") {
            // The size before the push_back below is the position this debit will get.
            if (order_id) by_order[*order_id].push_back(debits.size());
            if (session_id) by_session[*session_id].push_back(debits.size());
            auto t = parse_rfc3339(created_at);
            // A date that cannot be parsed counts as now, so the debit lands in the youngest band.
            debits.push_back(OpenDebit{local_id, t ? unix_seconds(*t) : now_s, positive(amount)});
        } else if (kind == "credit") {
            credits.push_back(Credit{order_id, session_id, uid, amount});
        }
    }

    // The debit that a reversal of the ledger takes back: one of its order's or bill's debits whose reversal key
    // is the credit's uid.
    const auto reversed_debit = [&](const Credit& credit) -> OpenDebit* {
        if (!credit.uid) return nullptr;
        for (const auto* index : {&debits_of(by_order, credit.order_id), &debits_of(by_session, credit.session_id)}) {
            for (std::size_t i : *index) {
                // A version 5 UUID cannot be turned back into a debit id, so the key of each
                // candidate is computed again and compared.
                if (ar_reverse_uid(debits[i].local_id) == *credit.uid) return &debits[i];
            }
        }
        return nullptr;
    };

    // Reversals first settle their own debits; what is left of them and every other credit forms the pool.
    double leftovers = 0;
    double general = 0;
    for (const auto& credit : credits) {
        double x = positive(credit.amount);
        if (has_reversal_prefix(credit.uid)) {
            for (std::size_t i : debits_of(by_order, credit.order_id)) {
                if (!(x > 0)) break;
                x = settle(debits[i], x);
            }
            leftovers += x;
        } else if (OpenDebit* debit = reversed_debit(credit)) {
            leftovers += settle(*debit, x);
        } else {
            general += x;
        }
    }

    // The query ordered the dates as text; this orders them as instants, and debits of the same
    // second keep their reading order.
    std::stable_sort(debits.begin(), debits.end(), [](const OpenDebit& a, const OpenDebit& b) { return a.at < b.at; });
    double pool = leftovers + general;
    // With debits of 100 and then 50, a pool of 120 closes the first and leaves 30 open on the
    // second.
    for (auto& debit : debits) {
        if (!(pool > 0)) break;
        pool = settle(debit, pool);
    }

    ArAging aging;
    constexpr std::int64_t day = 86'400;
    for (const auto& debit : debits) {
        if (!(debit.open > 0.005)) continue;
        const std::int64_t age = now_s - debit.at;
        // Bands change at full days: 30 days and 23 hours is still d0_30, exactly 31 days is
        // d31_60. A debit dated in the future has a negative age and stays in d0_30.
        if (age < 31 * day) {
            aging.d0_30 += debit.open;
        } else if (age < 61 * day) {
            aging.d31_60 += debit.open;
        } else if (age < 91 * day) {
            aging.d61_90 += debit.open;
        } else {
            aging.d90_plus += debit.open;
        }
    }
    aging.d0_30 = round_cents_plain(aging.d0_30);
    aging.d31_60 = round_cents_plain(aging.d31_60);
    aging.d61_90 = round_cents_plain(aging.d61_90);
    aging.d90_plus = round_cents_plain(aging.d90_plus);
    // Summed from the rounded bands, so the total agrees with the figures shown beside it.
    aging.total = round_cents_plain(aging.d0_30 + aging.d31_60 + aging.d61_90 + aging.d90_plus);
    return aging;
}

}  // namespace tavolin::accounts
