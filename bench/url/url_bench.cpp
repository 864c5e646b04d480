// Time per URL for the inputs the program parses most (chart URLs) and for
// the shared conformance inputs, which cover the unusual paths. Reported as
// nanoseconds per URL through the "per_url" counter.

#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/url.h"

namespace {

using orvelle::net::parse_url;
using orvelle::net::Url;

const std::vector<std::string> chart_urls = {
    "https://charts.velmaro.example/",
    "https://charts.velmaro.example/index.html",
    "https://charts.velmaro.example/charts/mvrv_zscore.html",
    "https://charts.velmaro.example/charts/mvrv_zscore_light.html",
    "https://charts.velmaro.example/charts/realized_price_light.html?x=1#y",
    "https://charts.velmaro.example/charts/puell_multiple.html?range=5y&scale=log",
    "https://charts.velmaro.example:8443/charts/nupl.html",
    "http://127.0.0.1:8787/api/client/heartbeat",
};

struct Case {
    std::string input;
    std::optional<Url> base;
};

std::vector<Case> conformance_cases() {
    std::vector<Case> cases;
    std::ifstream in(std::string(ORVELLE_SHARED_TESTDATA) + "/url/urltestdata.json");
    if (!in) return cases;
    for (const auto& c : nlohmann::json::parse(in)) {
        if (!c.is_object()) continue;
        Case item{c["input"].get<std::string>(), std::nullopt};
        if (!c["base"].is_null()) {
            auto base = parse_url(c["base"].get<std::string>());
            if (!base.ok()) continue;
            item.base = std::move(base.value());
        }
        cases.push_back(std::move(item));
    }
    return cases;
}

void report_per_url(benchmark::State& state, std::size_t urls_per_iteration) {
    state.counters["per_url"] =
        benchmark::Counter(static_cast<double>(urls_per_iteration),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ChartUrls(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& url : chart_urls) benchmark::DoNotOptimize(parse_url(url));
    }
    report_per_url(state, chart_urls.size());
}
BENCHMARK(BM_ChartUrls);

void BM_OneChartUrl(benchmark::State& state) {
    const std::string url = chart_urls[2];
    for (auto _ : state) benchmark::DoNotOptimize(parse_url(url));
    report_per_url(state, 1);
}
BENCHMARK(BM_OneChartUrl);

void BM_ChartUrlRelative(benchmark::State& state) {
    const auto base = parse_url(chart_urls[2]);
    for (auto _ : state) benchmark::DoNotOptimize(parse_url("realized_price_light.html?x=1#y", &base.value()));
    report_per_url(state, 1);
}
BENCHMARK(BM_ChartUrlRelative);

void BM_ConformanceInputs(benchmark::State& state) {
    const auto cases = conformance_cases();
    if (cases.empty()) {
        state.SkipWithError("no conformance data");
        return;
    }
    for (auto _ : state) {
        for (const auto& c : cases) benchmark::DoNotOptimize(parse_url(c.input, c.base ? &*c.base : nullptr));
    }
    report_per_url(state, cases.size());
}
BENCHMARK(BM_ConformanceInputs);

}  // namespace

BENCHMARK_MAIN();
