/*
 * Queues test tickets on the print service and renders them as a table with their
 * acknowledgements. The service drops a job once it is acknowledged, so the desk keeps its own
 * list of what it sent, and html() joins that list with the service's acks by job id. The desk's
 * mutex guards the list and the id counter and is released before each call into the service.
 */
#include "tools/cloud-sim/print_desk.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "tools/cloud-sim/html.hpp"

namespace tavolin::cloud_sim {

std::int64_t PrintDesk::send_test_job(std::string target) {
    if (target.empty()) target = "kitchen";
    std::int64_t id = 0;
    {
        // Id and entry are made under one lock, so two requests cannot share an id, and the row
        // exists before a device can acknowledge the job.
        std::lock_guard lock(mutex_);
        id = next_id_++;
        sent_.push_back({id, target});
    }
    const nlohmann::json payload = {
        {"kind", "order_ticket"},
        {"meta", {{"order_no", id}, {"table_label", "Test"}}},
        {"items",
         {{{"qty", 1}, {"name", "Test Çay"}, {"line_total", 20}}, {{"qty", 2}, {"name", "Simit"}, {"line_total", 30}}}},
        {"note", "Bulut test işi"}};
    service_.add_job({{"id", id}, {"type", "order_ticket"}, {"target", target}, {"payload", payload}});
    return id;
}

std::string PrintDesk::html() const {
    std::vector<Sent> sent;
    {
        std::lock_guard lock(mutex_);
        sent = sent_;
    }
    const auto acks = service_.acks();
    std::string rows;
    for (const Sent& job : sent) {
        std::string state = "bekliyor";
        // The last acknowledgement of the job counts.
        for (const PrintAck& ack : acks) {
            if (ack.job_id != job.id) continue;
            state = "onaylandı: " + ack.body.dump();
        }
        // The target comes from a form and the state holds the device's JSON, so both are escaped.
        rows += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td></tr>\n", job.id, escape_html(job.target),
                            escape_html(state));
    }
    return fmt::format(
        "<h2>Yazdırma</h2>\n"
        "<form method=\"post\" action=\"/sim/print/test-job\">"
        "<label>Hedef <input name=\"target\" value=\"kitchen\"></label> "
        "<button type=\"submit\">Test işi gönder</button></form>\n"
        "<table><tr><th>İş</th><th>Hedef</th><th>Durum</th></tr>\n{}</table>\n",
        rows);
}

void PrintDesk::add_routes(httplib::Server& server) {
    server.Post("/sim/print/test-job", [this](const httplib::Request& req, httplib::Response& res) {
        send_test_job(req.has_param("target") ? req.get_param_value("target") : std::string());
        res.set_redirect("/", 303);
    });
}

}  // namespace tavolin::cloud_sim
