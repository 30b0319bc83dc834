#pragma once

// The fake cloud's answer to the capabilities request of a sync pass.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/support/fake_cloud.hpp"

namespace tavolin::test {

inline constexpr char kCapabilitiesRoute[] = "/api/v1/pos/capabilities";

struct CapabilitiesBody {
    // Members sent as they stand ("cap_void" -> false, "cap_stock" -> "no", …); a flag not listed is left out.
    std::map<std::string, nlohmann::json> flags;
    std::optional<std::string> vat_discount_method = "gross";
    std::optional<std::string> timezone = "Europe/Istanbul";
    std::optional<std::int64_t> tenant_id = 1;
    std::optional<std::int64_t> tenant_epoch = 1;
    std::optional<std::string> server_time;
    // Wrapped as {"data": …}, as the cloud sends it; false sends the members at the top level.
    bool data_envelope = true;
};

nlohmann::json capabilities_json(const CapabilitiesBody& body);
Answer capabilities_answer(const CapabilitiesBody& body);
// Scripts GET kCapabilitiesRoute with the answer.
void script_capabilities(FakeCloud& cloud, const CapabilitiesBody& body);

}  // namespace tavolin::test
