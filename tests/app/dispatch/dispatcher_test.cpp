/*
 * Drives the dispatcher from outside: a command name and JSON arguments go in, and a CommandAnswer
 * comes back through a reply callback. The fixture fills a table with small commands that each
 * show one trait, such as how arguments decode, what a result or an exception turns into, or which
 * thread the handler runs on. Tests that need only the answer use call(), which dispatches and
 * waits; tests about order and concurrency hold Answer objects themselves and control the handlers
 * through the gate and the latch. The last two tests look at command tables without a dispatcher.
 */
#include "app/dispatch/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/all_commands.hpp"
#include "app/dispatch/shell_commands.hpp"
#include "core/util/json.hpp"

namespace tavolin::app {

namespace records {
// A record argument with its own strict reader, as a command area would write one.
struct Line {
    std::int64_t item_id = 0;
    std::int64_t qty = 0;
};
// Lives in the namespace of Line, so argument-dependent lookup finds it for that type. `out` is
// written only after both fields have decoded, so a failure leaves it as it was, and a bad item_id
// is reported before a bad qty.
Status from_json_strict(const nlohmann::json& v, Line& out) {
    auto item = json::get_int(v, "item_id");
    if (!item) return fail(item.error());
    auto qty = json::get_int(v, "qty");
    if (!qty) return fail(qty.error());
    out = Line{*item, *qty};
    return {};
}
}  // namespace records

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Collects the one answer of a call and counts how often the reply was called.
struct Answer {
    std::shared_ptr<std::promise<CommandAnswer>> promise = std::make_shared<std::promise<CommandAnswer>>();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    // Has to stay below `promise`: members are initialized in declaration order, and this one
    // reads the promise.
    std::future<CommandAnswer> future = promise->get_future();

    // The callback owns shares of the promise and the counter, so it may still be called after the
    // Answer is gone. Only the first call sets the value, because a second set_value would throw;
    // later calls are just counted, which lets a test detect a double reply.
    Reply reply() const {
        return [p = promise, c = calls](CommandAnswer a) {
            if (c->fetch_add(1) == 0) p->set_value(std::move(a));
        };
    }
    [[nodiscard]] bool ready() const { return future.wait_for(0s) == std::future_status::ready; }
    // May be called once, since future.get() leaves the future without a state; ready() must not
    // be used after it either. An answer that does not come within 10 s turns into an error that
    // fails the comparison.
    CommandAnswer get() {
        if (future.wait_for(10s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
        return future.get();
    }
};

// A gate that holds handlers until the test opens it; bounded so that a fault fails instead of hanging.
struct Gate {
    std::promise<void> open_promise;
    // Shared, so that many handlers can wait for the same opening. open() itself may be called
    // only once per gate, because it sets a promise.
    std::shared_future<void> opened = open_promise.get_future().share();
    void open() { open_promise.set_value(); }
    bool wait() const { return opened.wait_for(10s) == std::future_status::ready; }
};

// std::latch has no wait with a time limit, so this polls every millisecond and gives up after 10
// s. A try_wait that fails spuriously only costs another round.
bool wait_latch(std::latch& latch) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!latch.try_wait()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The handlers capture `this` and use the counter, the latch and the gate, so no handler may still
// be running when the fixture's members are destroyed.
class DispatcherTest : public ::testing::Test {
protected:
    // Tests size their load from this: kWorkers + 1 calls are more than the workers can hold, and
    // kWorkers * 2 are twice as many.
    static constexpr std::size_t kWorkers = 4;

    Runtime runtime{RuntimeOptions{.workers = kWorkers, .blocking_threads = 2}};
    App app{runtime};
    std::atomic<int> ran{0};
    std::unique_ptr<Dispatcher> dispatcher;
    std::latch both_started{2};
    Gate gate;

    void SetUp() override {
        CommandTable table;
        register_shell_commands(table);
        // The listed names are matched by position with the handler's parameters after App&, here
        // "sessionId" with session_id.
        table.task("pos_get_session", {"sessionId"}, [this](App&, std::int64_t session_id) {
            ++ran;
            return json{{"id", session_id}};
        });
        table.task("pos_device_login_start", {"deviceName"}, [this](App&, std::optional<std::string> name) {
            ++ran;
            return name ? json(*name) : json(nullptr);
        });
        table.task("typed", {"count", "price", "flag", "ids", "lines", "extra", "note"},
                   [this](App&, int count, double price, bool flag, const std::vector<std::int64_t>& ids,
                          std::vector<records::Line> lines, json extra, std::optional<std::int64_t> note) {
                       ++ran;
                       json out{{"count", count}, {"price", price}, {"flag", flag},
                                {"ids", ids},     {"extra", extra}, {"note", note ? json(*note) : json(nullptr)}};
                       // The "lines" member comes into being with the first push, so an empty list
                       // would leave it out of the answer.
                       for (const auto& l : lines) out["lines"].push_back({l.item_id, l.qty});
                       return out;
                   });
        table.task("fails", [](App&) -> Result<int> { return fail(Error("kök neden").context("Kayıt yapılamadı")); });
        table.task("nothing", [](App&) {});
        table.task("throws", [](App&) -> CommandAnswer { throw std::runtime_error("beklenmedik"); });
        // Returns true only if a second call arrives while this one is still waiting; a call on
        // its own gives up after 10 s and returns false.
        table.task("meet", [this](App&) {
            both_started.count_down();
            return wait_latch(both_started);
        });
        table.task("hold", [this](App&) { return gate.wait(); });
        // Where each kind ran: on a thread that every command shares, and, run_blocking's unit, on the pool's.
        table.task("where_task", [](App& a) {
            return json{on_shared_thread(), a.runtime().run_blocking([] { return on_shared_thread(); })};
        });
        // Held until the gate opens, like a print job on a printer that does not respond, and then
        // reports whether it ran on a shared thread.
        table.printing("where_printing", [this](App&) {
            gate.wait();
            return on_shared_thread();
        });
        // Names registered twice show up here and not at registration, so the check comes before
        // the table is moved into the dispatcher.
        ASSERT_TRUE(table.check().has_value());
        dispatcher = std::make_unique<Dispatcher>(app, std::move(table));
    }

    void TearDown() override {
        // The order matters: the runtime stops first, so that no handler is left running when the
        // dispatcher goes. Some tests have stopped the runtime themselves, which makes this a
        // second stop().
        runtime.stop();
        dispatcher.reset();
    }

    // With a name that is not in the table the expectation fails, and get() then waits its full 10
    // s, because no reply will come.
    CommandAnswer call(const std::string& name, json args) {
        Answer answer;
        EXPECT_TRUE(dispatcher->dispatch(name, std::move(args), answer.reply()));
        return answer.get();
    }
};

TEST_F(DispatcherTest, NamesNotInTheTableAreNotHandled) {
    // Names must match exactly: a different case, a space at either end, an extra letter, a mere
    // prefix and the empty name are all refused.
    for (std::string name : {"pos_get_sessionx", "POS_GET_SESSION", "Pos_get_session", " pos_get_session",
                             "pos_get_session ", "", "updater_activ", "pos_get"}) {
        SCOPED_TRACE(name);
        Answer answer;
        // The arguments would suit pos_get_session, so only the name can be the reason for the
        // refusal.
        EXPECT_FALSE(dispatcher->dispatch(name, json::object({{"sessionId", 1}}), answer.reply()));
        EXPECT_EQ(*answer.calls, 0);
    }
    runtime.stop();
    EXPECT_EQ(ran.load(), 0);
    // dispatch() only returns false for an unknown name; this text is made by a separate function.
    EXPECT_EQ(not_found_error("pos_get_sessionx"), "Komut bulunamadı: pos_get_sessionx");
}

TEST_F(DispatcherTest, UndecodableRequiredArgumentsStopTheCallBeforeTheHandler) {
    const std::string prefix = "pos_get_session komutunda geçersiz argüman \"sessionId\": ";
    struct Case {
        const char* what;
        json args;
        std::string detail;
    };
    // 2.0 is refused like 1.5 because the JSON value is a floating-point number, whatever its
    // fraction. Keys match exactly too, so "sessionid" and "session_id" both count as a missing
    // "sessionId".
    std::vector<Case> cases = {
        {"missing", json::object(), "eksik"},
        {"text", {{"sessionId", "x"}}, "tam sayı bekleniyordu"},
        {"fraction", {{"sessionId", 1.5}}, "tam sayı bekleniyordu"},
        {"whole-valued fraction", {{"sessionId", 2.0}}, "tam sayı bekleniyordu"},
        {"null", {{"sessionId", nullptr}}, "tam sayı bekleniyordu"},
        {"wrong key case", {{"sessionid", 1}}, "eksik"},
        {"snake_case key", {{"session_id", 1}}, "eksik"},
        {"arguments not an object", json::array({1}), "argümanlar bir JSON nesnesi değil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommandAnswer answer = call("pos_get_session", c.args);
        ASSERT_FALSE(answer.has_value());
        // Even arguments that are not an object are reported under the first parameter's key.
        EXPECT_THAT(answer.error(), StartsWith(prefix));
        EXPECT_THAT(answer.error(), HasSubstr(c.detail));
        // The key is named once, by the invalid-argument text itself.
        EXPECT_EQ(answer.error().find("sessionId", prefix.size()), std::string::npos) << answer.error();
    }
    EXPECT_EQ(call("pos_get_session", json::object()).error(),
              "pos_get_session komutunda geçersiz argüman \"sessionId\": eksik");
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(DispatcherTest, DecodedArgumentsReachTheHandlerAndUnknownKeysAreIgnored) {
    EXPECT_EQ(call("pos_get_session", {{"sessionId", 42}, {"tableId", "x"}, {"extra", nullptr}}),
              CommandAnswer(json{{"id", 42}}));
    // This is -(2^53 + 1), which a double cannot hold: on a way through floating point it would
    // come back as -9007199254740992.
    EXPECT_EQ(call("pos_get_session", {{"sessionId", -9007199254740993LL}}),
              CommandAnswer(json{{"id", -9007199254740993LL}}));
}

TEST_F(DispatcherTest, OptionalArgumentsTakeMissingAndNullAsNull) {
    struct Case {
        const char* what;
        json args;
        CommandAnswer expected;
    };
    std::vector<Case> cases = {
        {"missing", json::object(), json(nullptr)},
        {"null", {{"deviceName", nullptr}}, json(nullptr)},
        {"given", {{"deviceName", "Kasa 1"}}, json("Kasa 1")},
        {"empty text is a value", {{"deviceName", ""}}, json("")},
        {"wrong form",
         {{"deviceName", 5}},
         std::unexpected(std::string(
             "pos_device_login_start komutunda geçersiz argüman \"deviceName\": metin bekleniyordu, tam sayı geldi"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only a missing key and null become null. The number 5 is refused with an error that
        // names both the expected and the received type.
        EXPECT_EQ(call("pos_device_login_start", c.args), c.expected);
    }
}

TEST_F(DispatcherTest, ParameterTypesDecodeStrictlyInDeclaredOrder) {
    // "note" is left out because its parameter is optional, and "price" is a whole number that the
    // double parameter accepts.
    const json good = {{"count", 3},
                       {"price", 2},
                       {"flag", true},
                       {"ids", {1, 2}},
                       {"lines", {{{"item_id", 7}, {"qty", 2}}}},
                       {"extra", {{"any", {"shape"}}}}};
    CommandAnswer ok = call("typed", good);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ((*ok)["price"], 2.0);
    EXPECT_EQ((*ok)["lines"], json::parse("[[7,2]]"));
    EXPECT_EQ((*ok)["extra"], good["extra"]);
    EXPECT_TRUE((*ok)["note"].is_null());
    // The baseline for the refused calls below: the count must still be 1 after all of them.
    EXPECT_EQ(ran.load(), 1);

    struct Case {
        const char* what;
        json patch;  // members replaced in `good`; a null member is removed
        std::string key;
        std::string detail;
    };
    // 1LL << 40 is 1099511627776, a valid JSON integer but too large for a 32-bit int. Errors
    // inside arrays carry the index, so the 2.5 in [1, 2.5] is reported at "ids[1]".
    std::vector<Case> cases = {
        {"int out of its range", {{"count", 1LL << 40}}, "count", "aralığın dışında"},
        {"bool given as text", {{"flag", "true"}}, "flag", "true ya da false bekleniyordu"},
        {"bool given as number", {{"flag", 1}}, "flag", "true ya da false bekleniyordu"},
        {"number given as text", {{"price", "2.5"}}, "price", "sayı bekleniyordu"},
        {"array element", {{"ids", {1, 2.5}}}, "ids", "alan \"ids[1]\": tam sayı bekleniyordu"},
        {"not an array", {{"ids", 1}}, "ids", "dizi bekleniyordu"},
        {"record field", {{"lines", {{{"item_id", 7}}}}}, "lines", "alan \"lines[0]\": alan \"qty\": eksik"},
        {"json any value, but not missing", {{"extra", nullptr}}, "extra", "eksik"},
        // Both are wrong: only the first declared one is reported.
        {"first failure wins", {{"price", "x"}, {"flag", "x"}}, "price", "sayı bekleniyordu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json args = good;
        for (auto& [k, v] : c.patch.items()) {
            // Null means removal here, so the "extra" case tests a missing key. That an explicit
            // null is accepted for a json parameter needs its own call at the end.
            if (v.is_null()) {
                args.erase(k);
            } else {
                args[k] = v;
            }
        }
        CommandAnswer answer = call("typed", args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_THAT(answer.error(), StartsWith("typed komutunda geçersiz argüman \"" + c.key + "\": "));
        EXPECT_THAT(answer.error(), HasSubstr(c.detail));
    }
    EXPECT_EQ(ran.load(), 1);

    json with_null_extra = good;
    with_null_extra["extra"] = nullptr;
    EXPECT_TRUE(call("typed", with_null_extra).has_value());
}

TEST_F(DispatcherTest, HandlerResultsBecomeAnswers) {
    // The answer joins the whole chain, the outer context first and then the cause.
    EXPECT_EQ(call("fails", json::object()),
              CommandAnswer(std::unexpected(std::string("Kayıt yapılamadı: kök neden"))));
    EXPECT_EQ(call("nothing", json::object()), CommandAnswer(json(nullptr)));
    // A command without parameters does not look at its arguments.
    EXPECT_EQ(call("nothing", json::array()), CommandAnswer(json(nullptr)));
}

TEST_F(DispatcherTest, AThrowingHandlerAnswersAnErrorAndTheWorkersGoOn) {
    // One call more than there are workers: if each exception cost a worker, four calls would use
    // them all up and the fifth would get no answer.
    for (int i = 0; i < static_cast<int>(kWorkers) + 1; ++i) {
        EXPECT_EQ(call("throws", json::object()),
                  CommandAnswer(std::unexpected(std::string("throws komutu beklenmedik bir hatayla sonlandı"))));
    }
    EXPECT_EQ(call("pos_get_session", {{"sessionId", 1}}), CommandAnswer(json{{"id", 1}}));
}

TEST_F(DispatcherTest, TwoCallsOfOneCommandRunAtTheSameTime) {
    Answer first;
    Answer second;
    ASSERT_TRUE(dispatcher->dispatch("meet", json::object(), first.reply()));
    // Run one after the other, the first handler would wait out its 10 s for the latch and answer
    // false.
    ASSERT_TRUE(dispatcher->dispatch("meet", json::object(), second.reply()));
    // Each handler returns true only if it saw the other one start while it was still running.
    EXPECT_EQ(first.get(), CommandAnswer(json(true)));
    EXPECT_EQ(second.get(), CommandAnswer(json(true)));
}

TEST_F(DispatcherTest, TaskCommandsDoNotWaitAndAtOnceCommandsAnswerBeforeDispatchReturns) {
    // Every worker is held by a task command.
    std::vector<Answer> held(kWorkers + 1);
    for (Answer& a : held) {
        ASSERT_TRUE(dispatcher->dispatch("hold", json::object(), a.reply()));
        // The handler cannot finish while the gate is shut, so dispatch() has returned without
        // waiting for it.
        EXPECT_FALSE(a.ready());
    }

    Answer updater;
    ASSERT_TRUE(dispatcher->dispatch("updater_active", json::object(), updater.reply()));
    // This command runs on the calling thread, so it needs no free worker, and its answer is there
    // as soon as dispatch() returns.
    ASSERT_TRUE(updater.ready());
    EXPECT_EQ(updater.get(), CommandAnswer(json(true)));

    gate.open();
    for (Answer& a : held) EXPECT_EQ(a.get(), CommandAnswer(json(true)));
}

TEST_F(DispatcherTest, PrintingCommandsRunOffTheSharedWorkersAndLeaveThemFree) {
    // The first value comes from the handler's own thread, the second from the thread that
    // run_blocking used.
    EXPECT_EQ(call("where_task", json::object()), CommandAnswer(json{true, true}));
    EXPECT_FALSE(on_shared_thread()) << "the test's own thread";

    // More printing calls than workers, all held as a dead printer would hold them: the workers still answer.
    std::vector<Answer> printing(kWorkers * 2);
    for (Answer& a : printing) ASSERT_TRUE(dispatcher->dispatch("where_printing", json::object(), a.reply()));
    // Eight held printing calls on four workers would leave none for this one if they ran there.
    EXPECT_EQ(call("pos_get_session", {{"sessionId", 7}}), CommandAnswer(json{{"id", 7}}));
    gate.open();
    // False means that the handler ran on neither a worker nor a thread of the blocking pool.
    for (Answer& a : printing) EXPECT_EQ(a.get(), CommandAnswer(json(false)));
}

TEST_F(DispatcherTest, EveryHandledCallIsAnsweredExactlyOnceEvenWhileStopping) {
    // Twenty calls on four workers, so that stop() is likely to find some of them still waiting.
    std::vector<Answer> answers(20);
    for (Answer& a : answers) ASSERT_TRUE(dispatcher->dispatch("pos_get_session", {{"sessionId", 1}}, a.reply()));
    runtime.stop();
    Answer late;
    // The name is known, so dispatch() still returns true after the stop; the refusal comes
    // through the reply.
    ASSERT_TRUE(dispatcher->dispatch("pos_get_session", {{"sessionId", 1}}, late.reply()));
    EXPECT_EQ(late.get(), CommandAnswer(std::unexpected(std::string("Uygulama kapanıyor"))));
    for (Answer& a : answers) {
        // Calls accepted before the stop get their real result and not the closing message.
        EXPECT_EQ(a.get(), CommandAnswer(json{{"id", 1}}));
        EXPECT_EQ(*a.calls, 1);
    }
    EXPECT_EQ(*late.calls, 1);
}

TEST(CommandTable, ANameRegisteredTwiceIsReported) {
    CommandTable table;
    table.task("pos_sync_now", [](App&) { return 1; });
    // The duplicate counts even though the two registrations are of different kinds.
    table.at_once("pos_sync_now", [](App&) { return 2; });
    table.task("pos_sync_state", [](App&) { return 3; });
    Status s = table.check();
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error().message(), HasSubstr("pos_sync_now"));
    EXPECT_THAT(s.error().message(), Not(HasSubstr("pos_sync_state")));
}

TEST(CommandTable, TheProgramsTableBuilds) {
    auto table = build_command_table();
    ASSERT_TRUE(table.has_value()) << table.error().full();
    // Points into the table, so it is valid only while `table` lives.
    const CommandTable::Command* updater = table->find("updater_active");
    ASSERT_NE(updater, nullptr);
    EXPECT_TRUE(updater->at_once());
}

}  // namespace
}  // namespace tavolin::app
