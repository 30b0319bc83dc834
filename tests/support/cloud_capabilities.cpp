/*
 * Turns a CapabilitiesBody into JSON, wraps it in a 200 answer and scripts that answer on a
 * FakeCloud.
 */
#include "tests/support/cloud_capabilities.hpp"

namespace tavolin::test {

nlohmann::json capabilities_json(const CapabilitiesBody& body) {
    nlohmann::json members = nlohmann::json::object();
    for (const auto& [name, value] : body.flags) members[name] = value;
    // The fixed members are written after the flags, so a set optional overwrites a flag of the
    // same name, while an empty one leaves that flag's value standing.
    if (body.vat_discount_method) members["vat_discount_method"] = *body.vat_discount_method;
    if (body.timezone) members["timezone"] = *body.timezone;
    if (body.tenant_id) members["tenant_id"] = *body.tenant_id;
    if (body.tenant_epoch) members["tenant_epoch"] = *body.tenant_epoch;
    if (body.server_time) members["server_time"] = *body.server_time;
    if (!body.data_envelope) return members;
    return nlohmann::json{{"data", members}};
}

Answer capabilities_answer(const CapabilitiesBody& body) { return Answer::json(200, capabilities_json(body)); }

void script_capabilities(FakeCloud& cloud, const CapabilitiesBody& body) {
    cloud.script("GET", kCapabilitiesRoute, capabilities_answer(body));
}

}  // namespace tavolin::test
