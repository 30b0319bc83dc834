#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/arg_codec.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// A command's answer: the JSON result, or the error text the user interface shows. Results keep their members in
// the order the handler wrote them: several records have a fixed member order on the wire.
using CommandAnswer = std::expected<nlohmann::ordered_json, std::string>;
// Receives the answer of one call; called exactly once.
using Reply = std::function<void(CommandAnswer)>;

// "<command> komutunda geçersiz argüman "<key>": <detail>"
std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view detail);

// The table of command names and handlers. Each area lists all of its commands in one function:
//
//     // app/pos_commands/sessions_commands.cpp
//     CommandAnswer pos_get_session(App& app, std::int64_t session_id);
//     Result<SessionView> pos_close_session(App& app, std::int64_t session_id, std::optional<std::string> note);
//
//     void register_sessions_commands(CommandTable& table) {
//         table.task("pos_get_session", {"sessionId"}, &pos_get_session);
//         table.printing("pos_close_session", {"sessionId", "note"}, &pos_close_session);
//     }
//
// The keys are the camelCase argument keys, one per parameter after App&, in the same order; the parameter types
// are those that ArgCodec decodes (see arg_codec.hpp). Parameters are decoded in order; the first that fails ends
// the call with invalid_argument_error() and the handler does not run. A missing key is an error unless the
// parameter is a std::optional; null is an error unless the parameter is std::optional or nlohmann::json. Keys
// that no parameter declares are ignored. Before any of it, every note in the arguments (a "note", "line_note",
// "allergy_note" or "customer_note" member at any depth) is held to the note's bound, see note_refusal().
//
// A handler returns any of: CommandAnswer; std::expected<T, std::string> or Result<T> (the error text is
// the error written with its causes, "{:#}"); a plain value that converts to nlohmann::ordered_json (nlohmann::json
// converts too, its members then in sorted order); void (answers null).
//
// task(): the call runs as a task of its own on the runtime's workers. printing(): a task that may wait on a
// printer (it prints a ticket, a bill, a report, pulses the drawer, or reloads the print agent, which waits for
// each printer's document in progress): it runs on threads of its own, so that a dead printer's deadlines never
// hold the workers every other command needs. at_once(): it runs on the delivering thread and answers before
// dispatch returns; only for handlers that take no lock, touch no file and never wait.
class CommandTable {
public:
    enum class Runs { task, printing, at_once };

    struct Command {
        Runs runs = Runs::task;
        // Decodes the arguments and runs the handler. May throw what the handler throws.
        std::function<CommandAnswer(App&, const nlohmann::json& args)> run;

        [[nodiscard]] bool at_once() const { return runs == Runs::at_once; }
        [[nodiscard]] bool may_wait_on_printer() const { return runs == Runs::printing; }
    };

    template <std::size_t N, class F>
    void task(std::string name, const std::string_view (&keys)[N], F&& handler) {
        add<N>(std::move(name), Runs::task, std::vector<std::string>(keys, keys + N), std::forward<F>(handler));
    }
    template <class F>
    void task(std::string name, F&& handler) {
        add<0>(std::move(name), Runs::task, {}, std::forward<F>(handler));
    }
    template <std::size_t N, class F>
    void printing(std::string name, const std::string_view (&keys)[N], F&& handler) {
        add<N>(std::move(name), Runs::printing, std::vector<std::string>(keys, keys + N), std::forward<F>(handler));
    }
    template <class F>
    void printing(std::string name, F&& handler) {
        add<0>(std::move(name), Runs::printing, {}, std::forward<F>(handler));
    }
    template <std::size_t N, class F>
    void at_once(std::string name, const std::string_view (&keys)[N], F&& handler) {
        add<N>(std::move(name), Runs::at_once, std::vector<std::string>(keys, keys + N), std::forward<F>(handler));
    }
    template <class F>
    void at_once(std::string name, F&& handler) {
        add<0>(std::move(name), Runs::at_once, {}, std::forward<F>(handler));
    }

    // Every registered name, in no fixed order.
    [[nodiscard]] std::vector<std::string> names() const;

    // Fails naming every command that was registered more than once (the first registration is the one kept).
    [[nodiscard]] Status check() const;

    [[nodiscard]] const Command* find(const std::string& name) const;
    [[nodiscard]] std::size_t size() const { return commands_.size(); }

private:
    template <class F>
    struct HandlerTraits : HandlerTraits<decltype(&F::operator())> {};
    template <class R, class... A>
    struct HandlerTraits<R (*)(App&, A...)> {
        using Params = std::tuple<A...>;
    };
    template <class R, class... A>
    struct HandlerTraits<R (*)(App&, A...) noexcept> : HandlerTraits<R (*)(App&, A...)> {};
    template <class R, class... A>
    struct HandlerTraits<R(App&, A...)> : HandlerTraits<R (*)(App&, A...)> {};
    template <class C, class R, class... A>
    struct HandlerTraits<R (C::*)(App&, A...)> : HandlerTraits<R (*)(App&, A...)> {};
    template <class C, class R, class... A>
    struct HandlerTraits<R (C::*)(App&, A...) const> : HandlerTraits<R (*)(App&, A...)> {};

    template <std::size_t N, class F>
    void add(std::string name, Runs runs, std::vector<std::string> keys, F&& handler) {
        using Handler = std::decay_t<F>;
        using Params = typename HandlerTraits<Handler>::Params;
        static_assert(std::tuple_size_v<Params> == N, "one argument key per handler parameter after App&");
        Command command{runs,
                        [name, keys = std::move(keys), fn = Handler(std::forward<F>(handler))](
                            App& app, const nlohmann::json& args) mutable -> CommandAnswer {
                            if (auto refused = note_refusal(args)) return std::unexpected(std::move(*refused));
                            return invoke_decoded<Params>(fn, app, name, keys, args,
                                                          std::make_index_sequence<std::tuple_size_v<Params>>{});
                        }};
        insert(name, std::move(command));
    }

    void insert(const std::string& name, Command command);

    // Every note a client sends, at any depth of the arguments, within the note's bound and characters: the
    // first that is not, refused in Turkish before any argument is decoded.
    static std::optional<std::string> note_refusal(const nlohmann::json& args);

    template <class R>
    static CommandAnswer to_answer(R&& result) {
        using T = std::decay_t<R>;
        if constexpr (std::is_same_v<T, CommandAnswer>) {
            return std::forward<R>(result);
        } else if constexpr (IsExpected<T>::value) {
            if (!result) {
                if constexpr (std::is_same_v<typename T::error_type, Error>) {
                    return std::unexpected(result.error().full());
                } else {
                    return std::unexpected(std::string(result.error()));
                }
            }
            if constexpr (std::is_void_v<typename T::value_type>) {
                return nlohmann::ordered_json(nullptr);
            } else {
                return nlohmann::ordered_json(std::forward<R>(result).value());
            }
        } else {
            return nlohmann::ordered_json(std::forward<R>(result));
        }
    }

    template <class T>
    struct IsExpected : std::false_type {};
    template <class V, class E>
    struct IsExpected<std::expected<V, E>> : std::true_type {};

    // One parameter: the value under `key`, decoded as the parameter's type.
    template <class P>
    static Result<P> decode_param(const nlohmann::json& args, const std::string& key) {
        static_assert(Decodable<P>, "no ArgCodec for this parameter type (see arg_codec.hpp)");
        auto it = args.find(key);
        if (it == args.end()) {
            if constexpr (IsOptional<P>::value) {
                return P{};
            } else {
                return fail("eksik");
            }
        }
        return ArgCodec<P>::decode(*it, key);
    }

    template <class T>
    struct IsOptional : std::false_type {};
    template <class T>
    struct IsOptional<std::optional<T>> : std::true_type {};

    static std::string without_field_prefix(const Error& e, const std::string& key);

    template <class Params, class Fn, std::size_t... I>
    static CommandAnswer invoke_decoded(Fn& fn, App& app, const std::string& name, const std::vector<std::string>& keys,
                                        const nlohmann::json& args, std::index_sequence<I...>) {
        if constexpr (sizeof...(I) > 0) {
            if (!args.is_object()) {
                return std::unexpected(invalid_argument_error(name, keys[0], "argümanlar bir JSON nesnesi değil"));
            }
        }
        std::tuple<std::optional<std::decay_t<std::tuple_element_t<I, Params>>>...> values;
        std::optional<std::string> failure;
        // The fold stops at the first parameter that does not decode, so later ones are never looked at.
        (void)((decode_into<std::decay_t<std::tuple_element_t<I, Params>>>(args, name, keys[I], std::get<I>(values),
                                                                           failure)) &&
               ...);
        if (failure) return std::unexpected(std::move(*failure));

        auto call = [&]() -> decltype(auto) {
            return std::invoke(fn, app, static_cast<std::tuple_element_t<I, Params>&&>(*std::get<I>(values))...);
        };
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            return nlohmann::ordered_json(nullptr);
        } else {
            return to_answer(call());
        }
    }

    template <class P>
    static bool decode_into(const nlohmann::json& args, const std::string& name, const std::string& key,
                            std::optional<P>& slot, std::optional<std::string>& failure) {
        auto value = decode_param<P>(args, key);
        if (!value) {
            failure = invalid_argument_error(name, key, without_field_prefix(value.error(), key));
            return false;
        }
        slot.emplace(std::move(*value));
        return true;
    }

    std::unordered_map<std::string, Command> commands_;
    std::vector<std::string> duplicates_;
};

}  // namespace tavolin::app
