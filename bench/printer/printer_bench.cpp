/*
 * Times turning one large bill into printer bytes and into a preview, both from the same content
 * and with the same width argument. Each benchmark builds the bill once before its loop and passes
 * it unchanged, so building it stays out of the figures. The results go through DoNotOptimize, or
 * the compiler could drop work whose output nobody reads.
 */
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/printer/renderer.hpp"

namespace {

using tavolin::printer::Payload;
using tavolin::printer::PayloadItem;
using tavolin::printer::PayloadTotals;

// A busy table's bill: 40 lines with Turkish names, some options and notes, VAT at two rates.
Payload forty_line_bill() {
    Payload p;
    p.kind = "bill";
    p.header.restaurant = "Köşe Lokantası";
    p.header.address = "Moda Cad. 12, Kadıköy / İstanbul";
    p.meta.table_no = 14;
    p.meta.table_label = "Bahçe";
    p.meta.datetime = "01.02.2025 21:10";
    p.meta.order_count = 6;
    double sum = 0;
    for (int i = 0; i < 40; ++i) {
        PayloadItem it;
        it.qty = 1 + i % 3;
        it.name = fmt::format("{} {}", i % 2 == 0 ? "İskender Dürüm Porsiyon" : "Şalgam Suyu (acılı)", i);
        it.line_total = 85.5 * static_cast<double>(it.qty);
        if (i % 4 == 0) {
            it.modifiers = {{.name = "ekstra lavaş", .price_delta = 7.5, .qty = 2},
                            {.name = "soğansız", .price_delta = 0, .qty = 1}};
        }
        if (i % 10 == 0) {
            it.note = "az pişmiş olsun, yanına ayrıca yoğurt ve biber getirilsin";
        }
        sum += it.line_total;
        p.items.push_back(std::move(it));
    }
    p.note = "KOPYA / SURET\nFatura isteniyor";
    PayloadTotals t;
    // The 40 quantities add up to 79, which gives a subtotal of 6754.50, a service charge of
    // 675.45 and a total of 7429.95.
    t.subtotal = sum;
    t.service_charge = sum * 0.1;
    t.total = sum * 1.1;
    // The first entry takes the sum as including 10% VAT: base 6140.45 and VAT 614.05.
    t.vat_lines = {{.rate = 10, .base = sum / 1.1, .vat = sum - sum / 1.1}, {.rate = 20, .base = 50, .vat = 10}};
    p.totals = t;
    return p;
}

void BM_BillToPrinterBytes(benchmark::State& state) {
    const Payload bill = forty_line_bill();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tavolin::printer::render_for_printer(bill, 48));
    }
}
BENCHMARK(BM_BillToPrinterBytes)->Unit(benchmark::kMicrosecond);

void BM_BillToPreview(benchmark::State& state) {
    const Payload bill = forty_line_bill();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tavolin::printer::render_preview(bill, 48));
    }
}
BENCHMARK(BM_BillToPreview)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
