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
    std::optional<std::int64_t> order_id;
    std::int64_t at = 0;  // Unix seconds
    double open = 0;
};

struct Credit {
    std::optional<std::int64_t> order_id;
    std::optional<std::string> uid;
    double amount = 0;
};

double positive(double v) { return v > 0 ? v : 0; }

std::int64_t unix_seconds(SysTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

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
    auto rows = conn.query_rows<std::string, double, std::optional<std::int64_t>, std::string,
                                std::optional<std::string>, std::int64_t>(
        "SELECT kind, amount, order_local_id, created_at, uid, local_id FROM ar_transactions "
        "WHERE account_local_id = ?1 ORDER BY created_at ASC, local_id ASC",
        account_id);
    if (!rows) return fail(std::move(rows.error()));

    std::vector<OpenDebit> debits;
    // The reversal key of each debit, so that a reversal the ledger wrote finds its own debit.
    std::unordered_map<std::string, std::size_t> by_reversal_uid;
    std::vector<Credit> credits;
    for (const auto& [kind, raw_amount, order_id, created_at, uid, local_id] : *rows) {
        const double amount = round2(raw_amount);
        if (kind == "debit") {
            auto t = parse_rfc3339(created_at);
            by_reversal_uid.emplace(ar_reverse_uid(local_id), debits.size());
            debits.push_back(OpenDebit{order_id, t ? unix_seconds(*t) : now_s, positive(amount)});
        } else if (kind == "credit") {
            credits.push_back(Credit{order_id, uid, amount});
        }
    }

    // Reversals first settle their own debits; what is left of them and every other credit forms the pool.
    double leftovers = 0;
    double general = 0;
    for (const auto& credit : credits) {
        double x = positive(credit.amount);
        if (has_reversal_prefix(credit.uid)) {
            if (credit.order_id) {
                for (auto& debit : debits) {
                    if (!(x > 0)) break;
                    if (debit.order_id == credit.order_id) x = settle(debit, x);
                }
            }
            leftovers += x;
            continue;
        }
        if (credit.uid) {
            if (auto it = by_reversal_uid.find(*credit.uid); it != by_reversal_uid.end()) {
                leftovers += settle(debits[it->second], x);
                continue;
            }
        }
        general += x;
    }

    std::stable_sort(debits.begin(), debits.end(), [](const OpenDebit& a, const OpenDebit& b) { return a.at < b.at; });
    double pool = leftovers + general;
    for (auto& debit : debits) {
        if (!(pool > 0)) break;
        pool = settle(debit, pool);
    }

    ArAging aging;
    constexpr std::int64_t day = 86'400;
    for (const auto& debit : debits) {
        if (!(debit.open > 0.005)) continue;
        const std::int64_t age = now_s - debit.at;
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
    aging.total = round_cents_plain(aging.d0_30 + aging.d31_60 + aging.d61_90 + aging.d90_plus);
    return aging;
}

}  // namespace tavolin::accounts
