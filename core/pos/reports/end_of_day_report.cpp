/*
 * Turns an EndOfDayReport into JSON and back. Writing goes through Out, which gathers one record's
 * members in call order while a write_member overload per record type names them; lists and nested
 * records get a fresh Out each. Reading takes two passes over the text: a parse builds the tree, a
 * SAX pass collects the ids of repeated keys, and Fields then reads the tree against both. Each
 * read_member overload mirrors a write_member one, so a member added to one side belongs in the
 * other under the same key. A failure in an inner record is moved up to the caller.
 */
#include "core/pos/reports/end_of_day_report.hpp"

#include <fmt/format.h>

#include <cmath>
#include <set>
#include <utility>

#include "core/config/logging.hpp"

namespace tavolin::reports {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::reports";

}  // namespace

namespace {

using json::Json;
using json::OrderedJson;

// The name of a member inside the report: "day", "products[0].qty", "seating.total_guests".
std::string member_path(std::string_view parent, std::string_view key) {
    // At the top level the parent is empty and the key stands alone, so messages say "day" and not
    // ".day".
    return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}
std::string element_path(std::string_view parent, std::size_t index) { return fmt::format("{}[{}]", parent, index); }

// The same place as an unambiguous id: keys quoted, so a key holding "." or "[0]" cannot pass for a path.
std::string member_id(std::string_view parent, std::string_view key) {
    // dump() adds the quotes and escapes any quote inside the key, which keeps two different
    // places from sharing an id. Unlike member_path it puts the dot in front at the top level too:
    // ."products" for the list and ."products"[0]."qty" for the quantity in its first element.
    return fmt::format("{}.{}", parent, Json(std::string(key)).dump());
}

// ---- writing ----

class Out {
public:
    // The path feeds the warning in real() and the paths of inner records; it is not written to
    // the JSON.
    explicit Out(std::string path) : path_(std::move(path)) {}

    void text(std::string_view key, const std::string& v) { j_[std::string(key)] = v; }
    void integer(std::string_view key, std::int64_t v) { j_[std::string(key)] = v; }
    void boolean(std::string_view key, bool v) { j_[std::string(key)] = v; }
    // A stored report must read back, and the reader refuses null money: a value that is not finite is written as
    // 0.0, loudly.
    void real(std::string_view key, double v) {
        // NaN and both infinities are caught here, before the value reaches the tree.
        if (!std::isfinite(v)) {
            log::warn(kLogTarget, "gün sonu raporunda sonlu olmayan değer 0.0 yazıldı: {}", member_path(path_, key));
            v = 0.0;
        }
        j_[std::string(key)] = v;
    }
    // An absent optional is written as an explicit null, so a record keeps the same set of keys
    // whatever it holds; read_opt takes null and a missing key alike.
    template <class T>
    void opt(std::string_view key, const std::optional<T>& v) {
        if (!v) {
            j_[std::string(key)] = nullptr;
        } else if constexpr (std::is_same_v<T, double>) {
            // A present double goes through real() for the same finite check as a plain one.
            real(key, *v);
        } else {
            j_[std::string(key)] = *v;
        }
    }
    template <class T>
    void list(std::string_view key, const std::vector<T>& items);
    template <class T>
    void object(std::string_view key, const T& member);

    // Moves the tree out, so an Out is spent after this call.
    OrderedJson take() { return std::move(j_); }

private:
    std::string path_;
    // Starts as an empty object, not null. OrderedJson keeps keys in insertion order, which makes
    // the call order in write_member the key order of the text.
    OrderedJson j_ = OrderedJson::object();
};

// The key strings here and in read_member are the stored format: after renaming one, texts stored
// earlier fail on a missing required key or lose an optional value without a word.
void write_member(Out& o, const ProductSale& v) {
    o.text("name", v.name);
    o.integer("qty", v.qty);
    o.real("revenue", v.revenue);
}

void write_member(Out& o, const MealCardProviderSale& v) {
    o.text("provider", v.provider);
    o.real("revenue", v.revenue);
    o.integer("count", v.count);
}

void write_member(Out& o, const RefundEntry& v) {
    o.text("order_local_ref", v.order_local_ref);
    o.opt("queue_no", v.queue_no);
    o.real("amount", v.amount);
    o.text("method", v.method);
    o.opt("reason", v.reason);
    o.text("scope", v.scope);
    o.text("created_at", v.created_at);
}

void write_member(Out& o, const CrossDayRefundEntry& v) {
    o.integer("id", v.id);
    o.integer("ref_day_id", v.ref_day_id);
    o.text("item_name", v.item_name);
    o.real("amount", v.amount);
    o.boolean("is_cash", v.is_cash);
    o.opt("note", v.note);
    o.text("created_at", v.created_at);
    o.boolean("is_tip", v.is_tip);
}

// The record comes from the store layer, but its JSON form belongs here: a member added to
// store::Shift stays out of the report until both overloads name it.
void write_member(Out& o, const Shift& v) {
    o.integer("id", v.id);
    o.integer("day_session_id", v.day_session_id);
    o.opt("staff_id", v.staff_id);
    o.text("opened_at", v.opened_at);
    o.opt("closed_at", v.closed_at);
    o.real("opening_float", v.opening_float);
    o.opt("counted_cash", v.counted_cash);
    o.opt("expected_cash", v.expected_cash);
    o.opt("over_short", v.over_short);
    o.opt("note", v.note);
    o.opt("variance_reason", v.variance_reason);
    o.opt("approved_by_staff_id", v.approved_by_staff_id);
}

void write_member(Out& o, const VatBucket& v) {
    o.real("rate", v.rate);
    o.real("base", v.base);
    o.real("vat", v.vat);
    o.real("gross", v.gross);
}

void write_member(Out& o, const TipEntry& v) {
    o.opt("staff_id", v.staff_id);
    o.text("staff_name", v.staff_name);
    o.integer("session_count", v.session_count);
    o.real("tip_total", v.tip_total);
}

void write_member(Out& o, const WasteEntry& v) {
    o.integer("stock_item_id", v.stock_item_id);
    o.text("name", v.name);
    o.text("unit", v.unit);
    o.real("qty", v.qty);
    o.real("cost", v.cost);
}

void write_member(Out& o, const WriteOffEntry& v) {
    o.text("table_no", v.table_no);
    o.real("amount", v.amount);
    o.text("reason", v.reason);
    o.opt("staff_id", v.staff_id);
    o.opt("staff_name", v.staff_name);
    o.opt("closed_at", v.closed_at);
}

void write_member(Out& o, const SeatingStats& v) {
    o.integer("closed_sessions", v.closed_sessions);
    o.integer("total_guests", v.total_guests);
    o.real("avg_seating_min", v.avg_seating_min);
    o.real("turnover_per_table", v.turnover_per_table);
}

void write_member(Out& o, const UnverifiedPayment& v) {
    o.text("table_no", v.table_no);
    o.text("method", v.method);
    o.real("amount", v.amount);
    o.text("created_at", v.created_at);
}

template <class T>
void Out::list(std::string_view key, const std::vector<T>& items) {
    // Starting from array() makes an empty list come out as [] and not as null, which Fields::list
    // would refuse.
    OrderedJson a = OrderedJson::array();
    const std::string path = member_path(path_, key);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Each element has its own Out whose path carries the index, so a warning can name
        // products[2].revenue.
        Out element(element_path(path, i));
        write_member(element, items[i]);
        a.push_back(element.take());
    }
    j_[std::string(key)] = std::move(a);
}

template <class T>
void Out::object(std::string_view key, const T& member) {
    // The inner record is built apart and then attached under its key; its path, such as seating,
    // prefixes the names in warnings.
    Out inner(member_path(path_, key));
    write_member(inner, member);
    j_[std::string(key)] = inner.take();
}

// The order of these calls is the key order of the stored object and follows the declaration of
// EndOfDayReport, so a new field goes in at the same position in both. Reading goes by key and
// does not depend on the order.
void write_member(Out& o, const EndOfDayReport& r) {
    o.text("day", r.day);
    o.list("products", r.products);
    o.real("total_revenue", r.total_revenue);
    o.real("cash_revenue", r.cash_revenue);
    o.real("card_revenue", r.card_revenue);
    o.real("meal_card_revenue", r.meal_card_revenue);
    o.list("meal_card_providers", r.meal_card_providers);
    o.real("account_revenue", r.account_revenue);
    o.integer("account_count", r.account_count);
    o.real("ar_cash_collected", r.ar_cash_collected);
    o.real("cash_movements_net", r.cash_movements_net);
    // An integer of kuruş among lira REALs: it must not go through real(), since the reader takes
    // it with as_int.
    o.integer("online", r.online);
    o.integer("order_count", r.order_count);
    o.list("personnel_items", r.personnel_items);
    o.list("bedelsiz_items", r.bedelsiz_items);
    o.list("refunds", r.refunds);
    o.real("refund_total", r.refund_total);
    o.real("refund_cash", r.refund_cash);
    o.real("refund_card", r.refund_card);
    o.real("refund_meal_card", r.refund_meal_card);
    o.real("refund_account", r.refund_account);
    o.integer("refund_count", r.refund_count);
    o.real("cross_day_refund_total", r.cross_day_refund_total);
    o.real("cross_day_refund_cash", r.cross_day_refund_cash);
    o.integer("cross_day_refund_count", r.cross_day_refund_count);
    o.list("cross_day_refunds", r.cross_day_refunds);
    o.real("net_revenue", r.net_revenue);
    o.real("paket_revenue", r.paket_revenue);
    o.integer("paket_count", r.paket_count);
    o.list("shifts", r.shifts);
    o.list("vat_breakdown", r.vat_breakdown);
    o.integer("unfiscalized_count", r.unfiscalized_count);
    o.real("unfiscalized_total", r.unfiscalized_total);
    o.real("tip_total", r.tip_total);
    o.real("tip_cash", r.tip_cash);
    o.real("tip_card", r.tip_card);
    o.list("tips_by_staff", r.tips_by_staff);
    o.real("waste_cost", r.waste_cost);
    o.list("waste_items", r.waste_items);
    o.real("loss_total", r.loss_total);
    o.integer("loss_count", r.loss_count);
    o.list("write_offs", r.write_offs);
    o.object("seating", r.seating);
    o.list("unverified_payments", r.unverified_payments);
    o.real("unverified_total", r.unverified_total);
    o.real("cash_rounding_diff", r.cash_rounding_diff);
}

// ---- reading ----

// The parser keeps the last of a repeated key, so the repeats are found in a pass of their own: the ids (as
// member_id and element_path make them) of every key met a second time in its object.
class RepeatedKeys {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // For the scalar events the content does not matter: each one counts as a finished value,
    // which moves the index on when the enclosing container is an array. Returning true tells the
    // SAX parser to go on.
    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(number_integer_t) { return value(); }
    bool number_unsigned(number_unsigned_t) { return value(); }
    bool number_float(number_float_t, const string_t&) { return value(); }
    bool string(string_t&) { return value(); }
    bool binary(binary_t&) { return value(); }
    // The size hint is ignored; the flag tells the new frame whether its children are named by
    // index or by key.
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // A key event arrives inside an object, so there is a frame on top of the stack. insert()
    // reports false from the second meeting on, and the id is recorded then; a third one changes
    // nothing, repeated_ being a set. The key is also kept in the frame, since the value that
    // follows may be a container that needs it for its own id.
    bool key(string_t& k) {
        Frame& top = stack_.back();
        if (!top.keys.insert(k).second) repeated_.insert(member_id(top.id, k));
        top.key = k;
        return true;
    }
    // Returning false ends the pass. The text has gone through the checked parse before this class
    // sees it, so the error text is not kept here.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

    // Repeats below unknown members are recorded too, but they refuse nothing: Fields asks just
    // for the keys it reads.
    [[nodiscard]] bool contains(const std::string& id) const { return repeated_.contains(id); }

private:
    // One open container. For {"products":[{"qty":1},{"qty":2,"qty":3}]} the stack holds the root,
    // the list and the current record. When the second record opens, the index of the list is 1,
    // so the record's id is ."products"[1] and the repeat is recorded as ."products"[1]."qty".
    struct Frame {
        std::string id;
        bool is_array = false;
        std::size_t index = 0;
        // The keys met so far in this object; stays empty for an array.
        std::set<std::string, std::less<>> keys;
        std::string key;
    };

    // The id of the value about to start, seen from the container on top. The outermost value gets
    // an empty id, the same one de_end_of_day_report gives its top Fields, so the ids of both
    // sides match.
    [[nodiscard]] std::string child_id() const {
        if (stack_.empty()) return {};
        const Frame& top = stack_.back();
        return top.is_array ? element_path(top.id, top.index) : member_id(top.id, top.key);
    }
    // Called once per finished value, scalar or container. In an object nothing is counted,
    // because the next key names the next child.
    bool value() {
        if (!stack_.empty() && stack_.back().is_array) ++stack_.back().index;
        return true;
    }
    bool open(bool is_array) {
        Frame f;
        // Taken before the push: child_id() reads the parent's frame, which is still on top here.
        f.id = child_id();
        f.is_array = is_array;
        stack_.push_back(std::move(f));
        return true;
    }
    bool close() {
        // The pop comes first, so value() advances the index of the parent and not that of the
        // container just closed.
        stack_.pop_back();
        return value();
    }

    std::vector<Frame> stack_;
    std::set<std::string, std::less<>> repeated_;
};

// Whether an absent key refuses the text or leaves the default of the struct. It loosens nothing
// else: a member that is present with the wrong type still fails when Optional.
enum class Need { Required, Optional };

// The members of one object, read key by key; the first failure is kept and every later read does nothing, so a
// record is read as a list of calls followed by one check.
class Fields {
public:
    // Keeps references to the object and to the repeated ids, so both must outlive it; here they
    // are parts of the parsed tree and a local of de_end_of_day_report.
    Fields(const Json& obj, std::string path, std::string id, const RepeatedKeys& repeated)
        : obj_(obj), path_(std::move(path)), id_(std::move(id)), repeated_(repeated) {}

    void text(std::string_view key, std::string& out, Need need = Need::Required) {
        read(key, need, out, json::as_string);
    }
    void integer(std::string_view key, std::int64_t& out, Need need = Need::Required) {
        read(key, need, out, json::as_int);
    }
    void real(std::string_view key, double& out, Need need = Need::Required) { read(key, need, out, json::as_double); }
    void boolean(std::string_view key, bool& out) { read(key, Need::Required, out, json::as_bool); }
    // These overloads take no Need: an absent key and a null both give an empty optional.
    void opt(std::string_view key, std::optional<std::string>& out) { read_opt(key, out, json::as_string); }
    void opt(std::string_view key, std::optional<std::int64_t>& out) { read_opt(key, out, json::as_int); }
    void opt(std::string_view key, std::optional<double>& out) { read_opt(key, out, json::as_double); }

    template <class T>
    void list(std::string_view key, std::vector<T>& out, Need need);
    template <class T>
    void object(std::string_view key, T& out, Need need);

    // Only an object is a record; the array form of a record is refused.
    [[nodiscard]] bool expect_object() {
        // Has to run before the member reads: find() on an array or a scalar yields end(), so the
        // first required key would be reported missing instead of the record being of the wrong
        // kind. An earlier failure is left as it is.
        if (failure || obj_.is_object()) return !failure;
        failure = Error(fmt::format("alan \"{}\": nesne bekleniyordu, {} geldi", path_.empty() ? "rapor" : path_,
                                    json::kind_name(obj_)));
        return false;
    }

    // Public so that list() and object() of the enclosing record can move it out and keep it as
    // their own.
    std::optional<Error> failure;

private:
    // The member, nullptr when absent; a key met twice fails the read.
    const Json* find(std::string_view key, const std::string& path) {
        // The lookup goes by id, the message by the readable path. It comes before the value is
        // used, since the tree holds just the last of the repeats.
        if (repeated_.contains(member_id(id_, key))) {
            failure = Error(fmt::format("alan \"{}\": yinelenen anahtar", path));
            return nullptr;
        }
        const auto it = obj_.find(key);
        return it == obj_.end() ? nullptr : &*it;
    }

    // A member that must be present unless `need` says it may be absent; null is a wrong type here.
    const Json* present(std::string_view key, Need need, const std::string& path) {
        // After a failure nothing more is looked up, so the error that is kept is the first one.
        if (failure) return nullptr;
        const Json* v = find(key, path);
        // find() also gives nullptr for a repeated key, with failure set; testing failure here
        // keeps that error from being replaced by the one for a missing key.
        if (!v && !failure && need == Need::Required) failure = Error(fmt::format("alan \"{}\": eksik", path));
        return v;
    }

    template <class T, class As>
    void read(std::string_view key, Need need, T& out, As as) {
        const std::string path = member_path(path_, key);
        const Json* v = present(key, need, path);
        // Absent and optional, or failed: the target is left as it was, which for a fresh record
        // is the default from the struct.
        if (!v) return;
        auto r = as(*v, path);
        if (!r) {
            failure = std::move(r.error());
            return;
        }
        out = std::move(*r);
    }

    template <class T, class As>
    void read_opt(std::string_view key, std::optional<T>& out, As as) {
        // This goes to find() directly and not through present(), so it needs its own check that
        // nothing failed before.
        if (failure) return;
        const std::string path = member_path(path_, key);
        const Json* v = find(key, path);
        if (!v || v->is_null()) {
            out.reset();
            return;
        }
        auto r = as(*v, path);
        if (!r) {
            failure = std::move(r.error());
            return;
        }
        out = std::move(*r);
    }

    const Json& obj_;
    std::string path_;  // for the error texts
    std::string id_;    // for the repeated keys
    const RepeatedKeys& repeated_;
};

// All members of this record are required, unlike many at the top level: once a list is present,
// each of its elements has to be complete.
void read_member(Fields& f, ProductSale& v) {
    f.text("name", v.name);
    f.integer("qty", v.qty);
    f.real("revenue", v.revenue);
}

void read_member(Fields& f, MealCardProviderSale& v) {
    f.text("provider", v.provider);
    f.real("revenue", v.revenue);
    f.integer("count", v.count);
}

void read_member(Fields& f, RefundEntry& v) {
    f.text("order_local_ref", v.order_local_ref);
    f.opt("queue_no", v.queue_no);
    f.real("amount", v.amount);
    f.text("method", v.method);
    f.opt("reason", v.reason);
    f.text("scope", v.scope);
    f.text("created_at", v.created_at);
}

void read_member(Fields& f, CrossDayRefundEntry& v) {
    f.integer("id", v.id);
    f.integer("ref_day_id", v.ref_day_id);
    f.text("item_name", v.item_name);
    f.real("amount", v.amount);
    f.boolean("is_cash", v.is_cash);
    f.opt("note", v.note);
    f.text("created_at", v.created_at);
    f.boolean("is_tip", v.is_tip);
}

void read_member(Fields& f, Shift& v) {
    f.integer("id", v.id);
    f.integer("day_session_id", v.day_session_id);
    f.opt("staff_id", v.staff_id);
    f.text("opened_at", v.opened_at);
    f.opt("closed_at", v.closed_at);
    f.real("opening_float", v.opening_float);
    f.opt("counted_cash", v.counted_cash);
    f.opt("expected_cash", v.expected_cash);
    f.opt("over_short", v.over_short);
    f.opt("note", v.note);
    f.opt("variance_reason", v.variance_reason);
    f.opt("approved_by_staff_id", v.approved_by_staff_id);
}

void read_member(Fields& f, VatBucket& v) {
    f.real("rate", v.rate);
    f.real("base", v.base);
    f.real("vat", v.vat);
    f.real("gross", v.gross);
}

void read_member(Fields& f, TipEntry& v) {
    f.opt("staff_id", v.staff_id);
    f.text("staff_name", v.staff_name);
    f.integer("session_count", v.session_count);
    f.real("tip_total", v.tip_total);
}

void read_member(Fields& f, WasteEntry& v) {
    f.integer("stock_item_id", v.stock_item_id);
    f.text("name", v.name);
    f.text("unit", v.unit);
    f.real("qty", v.qty);
    f.real("cost", v.cost);
}

void read_member(Fields& f, WriteOffEntry& v) {
    f.text("table_no", v.table_no);
    f.real("amount", v.amount);
    f.text("reason", v.reason);
    f.opt("staff_id", v.staff_id);
    f.opt("staff_name", v.staff_name);
    f.opt("closed_at", v.closed_at);
}

void read_member(Fields& f, SeatingStats& v) {
    f.integer("closed_sessions", v.closed_sessions);
    f.integer("total_guests", v.total_guests);
    f.real("avg_seating_min", v.avg_seating_min);
    f.real("turnover_per_table", v.turnover_per_table);
}

void read_member(Fields& f, UnverifiedPayment& v) {
    f.text("table_no", v.table_no);
    f.text("method", v.method);
    f.real("amount", v.amount);
    f.text("created_at", v.created_at);
}

template <class T>
void Fields::list(std::string_view key, std::vector<T>& out, Need need) {
    const std::string path = member_path(path_, key);
    const Json* v = present(key, need, path);
    if (!v) return;
    if (!v->is_array()) {
        failure = Error(fmt::format("alan \"{}\": dizi bekleniyordu, {} geldi", path, json::kind_name(*v)));
        return;
    }
    // Sized up front so that each element is read in place into a default record; an empty array
    // gives an empty list.
    std::vector<T> items(v->size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Path and id are built side by side: products[1] for the messages and ."products"[1] for
        // the repeats, the form RepeatedKeys makes.
        Fields element((*v)[i], element_path(path, i), element_path(member_id(id_, key), i), repeated_);
        if (element.expect_object()) read_member(element, items[i]);
        // The first bad element ends the list, and its error, which already carries the full path,
        // moves up.
        if (element.failure) {
            failure = std::move(element.failure);
            return;
        }
    }
    // Assigned after the whole list has been read, so a failed read leaves the target untouched.
    out = std::move(items);
}

template <class T>
void Fields::object(std::string_view key, T& out, Need need) {
    const std::string path = member_path(path_, key);
    const Json* v = present(key, need, path);
    if (!v) return;
    Fields inner(*v, path, member_id(id_, key), repeated_);
    // Read into a fresh value, so a failure halfway does not leave the target mixed.
    T value;
    if (inner.expect_object()) read_member(inner, value);
    if (inner.failure) {
        failure = std::move(inner.failure);
        return;
    }
    out = std::move(value);
}

// Eight members are required: the day, the products, the total, cash and card revenue, the order
// count and the personnel and bedelsiz lists. The rest may be missing. A new field has to be
// Optional if texts already stored without it are to stay readable.
void read_member(Fields& f, EndOfDayReport& r) {
    constexpr Need opt = Need::Optional;
    f.text("day", r.day);
    f.list("products", r.products, Need::Required);
    f.real("total_revenue", r.total_revenue);
    f.real("cash_revenue", r.cash_revenue);
    f.real("card_revenue", r.card_revenue);
    f.real("meal_card_revenue", r.meal_card_revenue, opt);
    f.list("meal_card_providers", r.meal_card_providers, opt);
    f.real("account_revenue", r.account_revenue, opt);
    f.integer("account_count", r.account_count, opt);
    f.real("ar_cash_collected", r.ar_cash_collected, opt);
    f.real("cash_movements_net", r.cash_movements_net, opt);
    f.integer("online", r.online, opt);
    f.integer("order_count", r.order_count);
    f.list("personnel_items", r.personnel_items, Need::Required);
    f.list("bedelsiz_items", r.bedelsiz_items, Need::Required);
    f.list("refunds", r.refunds, opt);
    f.real("refund_total", r.refund_total, opt);
    f.real("refund_cash", r.refund_cash, opt);
    f.real("refund_card", r.refund_card, opt);
    f.real("refund_meal_card", r.refund_meal_card, opt);
    f.real("refund_account", r.refund_account, opt);
    f.integer("refund_count", r.refund_count, opt);
    f.real("cross_day_refund_total", r.cross_day_refund_total, opt);
    f.real("cross_day_refund_cash", r.cross_day_refund_cash, opt);
    f.integer("cross_day_refund_count", r.cross_day_refund_count, opt);
    f.list("cross_day_refunds", r.cross_day_refunds, opt);
    f.real("net_revenue", r.net_revenue, opt);
    f.real("paket_revenue", r.paket_revenue, opt);
    f.integer("paket_count", r.paket_count, opt);
    f.list("shifts", r.shifts, opt);
    f.list("vat_breakdown", r.vat_breakdown, opt);
    f.integer("unfiscalized_count", r.unfiscalized_count, opt);
    f.real("unfiscalized_total", r.unfiscalized_total, opt);
    f.real("tip_total", r.tip_total, opt);
    f.real("tip_cash", r.tip_cash, opt);
    f.real("tip_card", r.tip_card, opt);
    f.list("tips_by_staff", r.tips_by_staff, opt);
    f.real("waste_cost", r.waste_cost, opt);
    f.list("waste_items", r.waste_items, opt);
    f.real("loss_total", r.loss_total, opt);
    f.integer("loss_count", r.loss_count, opt);
    f.list("write_offs", r.write_offs, opt);
    f.object("seating", r.seating, opt);
    f.list("unverified_payments", r.unverified_payments, opt);
    f.real("unverified_total", r.unverified_total, opt);
    f.real("cash_rounding_diff", r.cash_rounding_diff, opt);
}

}  // namespace

json::OrderedJson end_of_day_report_json(const EndOfDayReport& report) {
    // Braces, because Out o(std::string()) would declare a function.
    Out o{std::string()};
    write_member(o, report);
    return o.take();
}

std::string serialize_end_of_day_report(const EndOfDayReport& report) {
    return json::write_ordered(end_of_day_report_json(report));
}

Result<EndOfDayReport> de_end_of_day_report(std::string_view text) {
    constexpr std::string_view kUnreadable = "gün sonu raporu okunamadı";
    // The checked parse gives the syntax, depth and trailing-text errors; the second pass only finds repeats.
    auto parsed = json::parse_last_wins(text);
    if (!parsed) return fail(std::move(parsed.error()).context(std::string(kUnreadable)));
    RepeatedKeys repeated;
    // The result is not looked at, as a syntax error has already returned above. The text is
    // walked again, not the tree, because the tree no longer shows the repeats.
    Json::sax_parse(text.begin(), text.end(), &repeated);

    EndOfDayReport report;
    // Empty path and id mark the root; a root that is not an object is called "rapor" in the
    // error.
    Fields top(*parsed, std::string(), std::string(), repeated);
    if (top.expect_object()) read_member(top, report);
    // The report is returned only when nothing failed, so a half-filled one does not get out.
    if (top.failure) return fail(std::move(*top.failure).context(std::string(kUnreadable)));
    return report;
}

}  // namespace tavolin::reports
