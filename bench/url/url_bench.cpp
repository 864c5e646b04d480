// Time per URL of today's parser beside the baseline parser built from git
// (see CMakeLists.txt), in one process and on the same inputs. A round
// takes about M ms per parser, in five slices that alternate between the
// parsers, and keeps each parser's fastest slice, so that a slice another
// process disturbed does not decide the round. The speed-up of a round is
// the baseline's time over today's; the rounds' figures are reported as
// min/median/max.
//
// Usage: url_bench [--rounds=N] [--time-ms=M] [--quick] [--differences]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "parser_entry.h"

namespace {

struct Input {
    std::string text;
    std::string base;  // empty: none
};

struct Workload {
    const char* name;
    std::vector<Input> inputs;
};

// What the program parses most: the chart site's pages and the update
// server's end points.
std::vector<Input> chart_urls() {
    return {
        {"https://charts.velmaro.example/", ""},
        {"https://charts.velmaro.example/index.html", ""},
        {"https://charts.velmaro.example/charts/mvrv_zscore.html", ""},
        {"https://charts.velmaro.example/charts/mvrv_zscore_light.html", ""},
        {"https://charts.velmaro.example/charts/realized_price_light.html?x=1#y", ""},
        {"https://charts.velmaro.example/charts/puell_multiple.html?range=5y&scale=log", ""},
        {"https://charts.velmaro.example:8443/charts/nupl.html", ""},
        {"http://127.0.0.1:8787/api/client/heartbeat", ""},
    };
}

std::vector<Input> relative_chart_urls() {
    const std::string base = "https://charts.velmaro.example/charts/mvrv_zscore.html";
    return {
        {"realized_price_light.html?x=1#y", base},
        {"../index.html", base},
        {"/charts/nupl.html", base},
        {"#top", base},
    };
}

// Web addresses of other shapes with ASCII hosts: credentials, ports,
// dot segments, escapes, numeric and IPv6 hosts, other special schemes.
std::vector<Input> ascii_host_urls() {
    return {
        {"https://www.example.com/", ""},
        {"http://sub.domain.example.org:8080/path/to/page?query=1&b=2#frag", ""},
        {"https://user:pass@host.example/a/b/../c", ""},
        {"wss://socket.example.net/ws/v2", ""},
        {"ftp://files.example.com/pub/file.tar.gz", ""},
        {"https://example.com/search?q=hello%20world&lang=en", ""},
        {"http://192.168.1.1/admin/", ""},
        {"https://[2001:db8::1]:8443/x", ""},
        {"https://cdn.Example.COM/assets/app.3f2a1b.js", ""},
        {"https://example.com/a/./b/../../c/index.html", ""},
        {"https://docs.example.org/guide/Getting Started.html", ""},
        {"http://localhost:3000/api/items/42?fields=name,price", ""},
    };
}

std::vector<Input> idn_host_urls() {
    return {
        {"https://b\xC3\xBC"
         "cher.example/",
         ""},
        {"https://m\xC3\xBCnchen.de/stadt/plan.html", ""},
        {"https://fa\xC3\x9F.de/", ""},
        {"https://\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.example/", ""},
        {"https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/", ""},
        {"https://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/path", ""},
        {"https://www.\xC3\xA9"
         "cole.example/cours?id=3",
         ""},
        {"https://caf\xC3\xA9.example:8443/menu", ""},
    };
}

std::vector<Input> conformance_urls() {
    std::vector<Input> inputs;
    std::ifstream in(std::string(ORVELLE_SHARED_TESTDATA) + "/url/urltestdata.json");
    if (!in) return inputs;
    for (const auto& c : nlohmann::json::parse(in)) {
        if (!c.is_object()) continue;
        inputs.push_back({c["input"].get<std::string>(), c["base"].is_null() ? "" : c["base"].get<std::string>()});
    }
    return inputs;
}

// A workload with each parser's own parsed bases.
struct Prepared {
    const Workload* workload = nullptr;
    std::vector<const url_current::Base*> current_bases;
#if ORVELLE_URL_BASELINE
    std::vector<const url_baseline::Base*> baseline_bases;
#endif
};

Prepared prepare(const Workload& w) {
    Prepared p;
    p.workload = &w;
    for (const auto& in : w.inputs) {
        p.current_bases.push_back(in.base.empty() ? nullptr : url_current::make_base(in.base));
#if ORVELLE_URL_BASELINE
        p.baseline_bases.push_back(in.base.empty() ? nullptr : url_baseline::make_base(in.base));
#endif
    }
    return p;
}

using Clock = std::chrono::steady_clock;

volatile std::size_t sink;

template <class Base, class Parse>
double ns_per_url(const Workload& w, const std::vector<const Base*>& bases, Parse parse, std::size_t reps) {
    std::size_t total = 0;
    const auto start = Clock::now();
    for (std::size_t r = 0; r < reps; ++r) {
        for (std::size_t i = 0; i < w.inputs.size(); ++i) total += parse(w.inputs[i].text, bases[i]);
    }
    const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    sink = total;
    return elapsed / static_cast<double>(reps * w.inputs.size());
}

double time_current(const Prepared& p, std::size_t reps) {
    return ns_per_url(*p.workload, p.current_bases, url_current::parse, reps);
}

#if ORVELLE_URL_BASELINE
double time_baseline(const Prepared& p, std::size_t reps) {
    return ns_per_url(*p.workload, p.baseline_bases, url_baseline::parse, reps);
}
#endif

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

void print_spread(const char* label, Spread s, const char* unit) {
    std::printf("  %-26s %8.1f %8.1f %8.1f %s\n", label, s.min, s.median, s.max, unit);
}

// Inputs whose serialisations differ between the parsers, for the record:
// expected only where the IDNA libraries differ.
int count_differences(const Prepared& p, bool print) {
    int differences = 0;
#if ORVELLE_URL_BASELINE
    const Workload& w = *p.workload;
    for (std::size_t i = 0; i < w.inputs.size(); ++i) {
        const std::string today = url_current::serialise(w.inputs[i].text, p.current_bases[i]);
        const std::string before = url_baseline::serialise(w.inputs[i].text, p.baseline_bases[i]);
        if (today == before) continue;
        ++differences;
        if (print)
            std::printf("    %s\n      baseline: %s\n      today:    %s\n", w.inputs[i].text.c_str(), before.c_str(),
                        today.c_str());
    }
#endif
    return differences;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 21;
    double time_ms = 10;
    bool show_differences = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else if (arg.rfind("--time-ms=", 0) == 0) {
            time_ms = std::max(0.1, std::atof(argv[i] + 10));
        } else if (arg == "--quick") {
            rounds = 3;
            time_ms = 1;
        } else if (arg == "--differences") {
            show_differences = true;
        } else {
            std::fprintf(stderr, "usage: url_bench [--rounds=N] [--time-ms=M] [--quick] [--differences]\n");
            return 2;
        }
    }

    const std::vector<Workload> workloads = {
        {"chart URLs", chart_urls()},
        {"relative chart URLs", relative_chart_urls()},
        {"ASCII hosts", ascii_host_urls()},
        {"IDN hosts", idn_host_urls()},
        {"conformance inputs", conformance_urls()},
    };

#if ORVELLE_URL_BASELINE
    std::printf("URL parser: ns per URL, baseline (commit %s) beside today's, %d rounds of about %.1f ms each\n",
                ORVELLE_URL_BASELINE_COMMIT, rounds, time_ms);
#else
    std::printf("URL parser: ns per URL, today's only (no baseline: needs git history and libidn2), %d rounds\n",
                rounds);
#endif
    std::printf("  %-26s %8s %8s %8s\n", "", "min", "median", "max");
    for (const auto& w : workloads) {
        if (w.inputs.empty()) {
            std::printf("%s: no inputs (conformance data not found)\n", w.name);
            continue;
        }
        const Prepared p = prepare(w);
        // Warm both up (first-touch page faults, ICU's data), then calibrate
        // on today's parser so that one timing takes about time_ms.
#if ORVELLE_URL_BASELINE
        time_baseline(p, 20);
#endif
        time_current(p, 20);
        const double probe = time_current(p, 20);
        constexpr int slices = 5;
        const auto reps = static_cast<std::size_t>(
            std::max(1.0, time_ms * 1e6 / slices / (probe * static_cast<double>(w.inputs.size()))));
        std::vector<double> today, before, speedup;
        for (int r = 0; r < rounds; ++r) {
#if ORVELLE_URL_BASELINE
            double t = 1e300, b = 1e300;
            for (int k = 0; k < slices; ++k) {
                if ((r + k) % 2 == 0) {
                    t = std::min(t, time_current(p, reps));
                    b = std::min(b, time_baseline(p, reps));
                } else {
                    b = std::min(b, time_baseline(p, reps));
                    t = std::min(t, time_current(p, reps));
                }
            }
            today.push_back(t);
            before.push_back(b);
            speedup.push_back(b / t);
#else
            double t = 1e300;
            for (int k = 0; k < slices; ++k) t = std::min(t, time_current(p, reps));
            today.push_back(t);
#endif
        }
        std::printf("%s (%zu URLs)\n", w.name, w.inputs.size());
#if ORVELLE_URL_BASELINE
        print_spread("baseline", spread(before), "ns");
#endif
        print_spread("today", spread(today), "ns");
#if ORVELLE_URL_BASELINE
        print_spread("speed-up (baseline/today)", spread(speedup), "x");
        const int differences = count_differences(p, show_differences);
        if (differences != 0) std::printf("  %d inputs read differently from the baseline\n", differences);
#endif
    }
    return 0;
}
