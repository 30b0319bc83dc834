#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/orders/records.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// Changes to single lines of a sent order: pos_amend_order_item, pos_move_order_items.
void register_line_change_commands(CommandTable& table);

// Lowers or voids one line, then without the store lock prints the change slip ("KALEM İPTALİ — HAZIRLAMAYIN" or
// "DEĞİŞİKLİK — ADET DÜŞTÜ") to the order's stations and asks for a sync pass. A slip that does not print answers
// "Düzeltme kaydedildi ancak DEĞİŞİKLİK FİŞİ basılamadı: … — mutfağa sözlü bildirin"; the change stays.
Result<orders::OrderRecord> pos_amend_order_item(App& app, std::int64_t order_id, std::int64_t item_id,
                                                 std::int64_t new_qty, std::string reason);

// Moves lines onto another open bill and answers [source, new order]. A counter source's remaining lines print
// "KALEM TAŞINDI → MASA <target>" (its failure only logged); the moved lines print "MASA DEĞİŞTİ <source> →
// <target>" to the target's stations, and a failure there answers "Kalemler taşındı ancak DEĞİŞİKLİK FİŞİ
// basılamadı: … — mutfağa sözlü bildirin" with the move saved.
Result<nlohmann::ordered_json> pos_move_order_items(App& app, std::int64_t from_order_id,
                                                    std::vector<std::int64_t> item_ids, std::int64_t target_session_id);

}  // namespace tavolin::app
