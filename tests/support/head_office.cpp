/*
 * Hands the POST requests of the three sync routes to the matching model and returns its result as
 * JSON with status 200; anything else gets std::nullopt.
 */
#include "tests/support/head_office.hpp"

#include <optional>

namespace tavolin::test {

HeadOffice::HeadOffice(FakeCloud& cloud) : cloud_(cloud) {
    cloud_.set_responder([this](const RecordedRequest& req) -> std::optional<Answer> {
        if (req.method != "POST") return std::nullopt;
        if (req.path == kMenuSyncRoute) return Answer::json(200, menu.exchange(req.json()));
        if (req.path == kStockSyncRoute) return Answer::json(200, stock.exchange(req.json()));
        if (req.path == kArSyncRoute) return Answer::json(200, accounts.exchange(req.json()));
        return std::nullopt;
    });
}

// The responder captures this, so it is cleared before the models are destroyed.
HeadOffice::~HeadOffice() { cloud_.set_responder(nullptr); }

}  // namespace tavolin::test
