#pragma once

// The cloud claim of a table, asked before a terminal starts a new bill on it so that two terminals of the venue do
// not open two bills on one table. Only the cloud's explicit refusal stops the opening: an unpaired device, an
// unreachable cloud or an unexpected answer never holds up the venue's work.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/config/config.hpp"

namespace tavolin::tables {

// For the whole exchange; the claim waits less than the sync's requests do.
inline constexpr std::chrono::milliseconds kClaimTimeout{3000};

struct ClaimOutcome {
    enum class Verdict { allowed, refused, failed };
    Verdict verdict = Verdict::allowed;
    // refused: the text the operator sees; failed: what went wrong; allowed: empty.
    std::string text;

    friend bool operator==(const ClaimOutcome&, const ClaimOutcome&) = default;
};

// POST <api base>/api/v1/pos/sessions/claim {"table_id": id} with the device token as bearer token. Allowed at
// once, with no request, when the device is not paired (api base or token empty after trimming). 2xx and 404
// allow; 409 refuses with the answer's text `message`, else "Bu masa başka bir terminalde açık."; any other
// status fails with "masa kilidi sorgulanamadi: HTTP <status>", no answer with the client's error. A plain http
// address is used only for a loopback host: elsewhere the token goes over https.
ClaimOutcome claim_table_lock(const config::Config& config, std::int64_t table_id,
                              std::chrono::milliseconds timeout = kClaimTimeout);

}  // namespace tavolin::tables
