// Time per URL of today's parser beside the anchor, Ada (built from
// ../shared/anchors, see CMakeLists.txt), and beside the baseline parser
// built from git, in one process and on the same inputs. A round takes
// about M ms per parser, in five slices; in each slice the parsers run one
// after the other, today's and Ada's always next to each other, in an
// order that turns round every slice. Each parser keeps its fastest slice
// of the round, so that a slice another process disturbed does not decide
// the round. Each round gives one pair of figures and so one ratio:
// today's time over Ada's (below 1: faster than Ada) and the baseline's
// over today's (the speed-up); the rounds' figures are reported as
// min/median/max, with the load average before and after.
//
// Usage: url_bench [--rounds=N] [--time-ms=M] [--quick] [--differences]
//        url_bench --run=PARSER --set=NAME --reps=N
// The second form only parses, for counting instructions under callgrind
// (instructions.sh); PARSER is today, ada or baseline.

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

// One parser behind the door of parser_entry.h, with its base type erased
// so that every parser sits in one table.
struct Parser {
    const char* name;
    const void* (*make_base)(std::string_view text);
    std::size_t (*parse)(std::string_view input, const void* base);
    std::string (*serialise)(std::string_view input, const void* base);
};

#define ORVELLE_URL_PARSER(ns, label)                                                    \
    Parser {                                                                             \
        label, [](std::string_view text) -> const void* { return ns::make_base(text); }, \
            [](std::string_view input, const void* base) {                               \
                return ns::parse(input, static_cast<const ns::Base*>(base));             \
            },                                                                           \
            [](std::string_view input, const void* base) {                               \
                return ns::serialise(input, static_cast<const ns::Base*>(base));         \
            }                                                                            \
    }

// Today's parser first; the others where the build has them.
std::vector<Parser> parsers() {
    std::vector<Parser> list = {ORVELLE_URL_PARSER(url_current, "today")};
#if ORVELLE_URL_ADA
    list.push_back(ORVELLE_URL_PARSER(url_ada, "ada"));
#endif
#if ORVELLE_URL_BASELINE
    list.push_back(ORVELLE_URL_PARSER(url_baseline, "baseline"));
#endif
    return list;
}

const Parser* find_parser(const std::vector<Parser>& list, std::string_view name) {
    for (const auto& p : list) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

// A workload with one parser's own parsed bases.
std::vector<const void*> bases_for(const Parser& parser, const Workload& w) {
    std::vector<const void*> bases;
    bases.reserve(w.inputs.size());
    for (const auto& in : w.inputs) bases.push_back(in.base.empty() ? nullptr : parser.make_base(in.base));
    return bases;
}

using Clock = std::chrono::steady_clock;

volatile std::size_t sink;

std::size_t parse_all(const Parser& parser, const Workload& w, const std::vector<const void*>& bases,
                      std::size_t reps) {
    std::size_t total = 0;
    for (std::size_t r = 0; r < reps; ++r) {
        for (std::size_t i = 0; i < w.inputs.size(); ++i) total += parser.parse(w.inputs[i].text, bases[i]);
    }
    return total;
}

double ns_per_url(const Parser& parser, const Workload& w, const std::vector<const void*>& bases, std::size_t reps) {
    const auto start = Clock::now();
    sink = parse_all(parser, w, bases, reps);
    const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return elapsed / static_cast<double>(reps * w.inputs.size());
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

void print_spread(const char* label, Spread s, const char* format, const char* unit) {
    std::printf("  %-26s ", label);
    for (double v : {s.min, s.median, s.max}) std::printf(format, v);
    std::printf(" %s\n", unit);
}

void print_load(const char* when) {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    if (in >> one >> five >> fifteen) std::printf("load average %s: %.2f %.2f %.2f\n", when, one, five, fifteen);
}

// Inputs that `other` reads differently from today's parser, for the
// record: a failure and a failure are the same reading, whatever their
// texts. Expected only where the IDNA tables differ.
int count_differences(const Parser& today, const Parser& other, const Workload& w, bool print) {
    const auto today_bases = bases_for(today, w);
    const auto other_bases = bases_for(other, w);
    int differences = 0;
    for (std::size_t i = 0; i < w.inputs.size(); ++i) {
        const std::string here = today.serialise(w.inputs[i].text, today_bases[i]);
        const std::string there = other.serialise(w.inputs[i].text, other_bases[i]);
        if (here == there || (here.starts_with("failure") && there.starts_with("failure"))) continue;
        ++differences;
        if (print) {
            std::printf("    %s\n      %-9s %s\n      today:    %s\n", w.inputs[i].text.c_str(),
                        (std::string(other.name) + ":").c_str(), there.c_str(), here.c_str());
        }
    }
    return differences;
}

struct Options {
    int rounds = 21;
    double time_ms = 10;
    bool show_differences = false;
    std::string run;  // --run: only parse with this parser
    std::string set;
    std::size_t reps = 1000;
};

bool read_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--rounds=")) {
            o.rounds = std::max(1, std::atoi(argv[i] + 9));
        } else if (arg.starts_with("--time-ms=")) {
            o.time_ms = std::max(0.1, std::atof(argv[i] + 10));
        } else if (arg == "--quick") {
            o.rounds = 3;
            o.time_ms = 1;
        } else if (arg == "--differences") {
            o.show_differences = true;
        } else if (arg.starts_with("--run=")) {
            o.run = arg.substr(6);
        } else if (arg.starts_with("--set=")) {
            o.set = arg.substr(6);
        } else if (arg.starts_with("--reps=")) {
            o.reps = static_cast<std::size_t>(std::max(1, std::atoi(argv[i] + 7)));
        } else {
            return false;
        }
    }
    return true;
}

// --run: each named set (or every set) parsed reps times by one parser.
int run_only(const std::vector<Parser>& list, const std::vector<Workload>& workloads, const Options& o) {
    const Parser* parser = find_parser(list, o.run);
    if (parser == nullptr) {
        std::fprintf(stderr, "url_bench: no parser \"%s\" in this build\n", o.run.c_str());
        return 2;
    }
    for (const auto& w : workloads) {
        if (!o.set.empty() && o.set != w.name) continue;
        sink = parse_all(*parser, w, bases_for(*parser, w), o.reps);
        std::printf("%s: %zu URLs parsed %zu times by %s\n", w.name, w.inputs.size(), o.reps, parser->name);
    }
    return 0;
}

void bench_workload(const std::vector<Parser>& list, const Workload& w, const Options& o) {
    std::vector<std::vector<const void*>> bases;
    bases.reserve(list.size());
    for (const auto& p : list) bases.push_back(bases_for(p, w));
    // Warm all up (first-touch page faults, ICU's data), then calibrate on
    // today's parser so that one timing takes about time_ms / slices.
    for (std::size_t k = 0; k < list.size(); ++k) ns_per_url(list[k], w, bases[k], 20);
    const double probe = ns_per_url(list[0], w, bases[0], 20);
    constexpr int slices = 5;
    const auto reps = static_cast<std::size_t>(
        std::max(1.0, o.time_ms * 1e6 / slices / (probe * static_cast<double>(w.inputs.size()))));
    std::vector<std::vector<double>> times(list.size());
    std::vector<double> versus_ada, speedup;
    for (int r = 0; r < o.rounds; ++r) {
        std::vector<double> best(list.size(), 1e300);
        for (int k = 0; k < slices; ++k) {
            const bool forward = (r + k) % 2 == 0;
            for (std::size_t n = 0; n < list.size(); ++n) {
                const std::size_t at = forward ? n : list.size() - 1 - n;
                best[at] = std::min(best[at], ns_per_url(list[at], w, bases[at], reps));
            }
        }
        for (std::size_t k = 0; k < list.size(); ++k) times[k].push_back(best[k]);
        for (std::size_t k = 1; k < list.size(); ++k) {
            if (std::string_view(list[k].name) == "ada") versus_ada.push_back(best[0] / best[k]);
            if (std::string_view(list[k].name) == "baseline") speedup.push_back(best[k] / best[0]);
        }
    }
    std::printf("%s (%zu URLs)\n", w.name, w.inputs.size());
    for (std::size_t k = 0; k < list.size(); ++k) print_spread(list[k].name, spread(times[k]), " %8.1f", "ns");
    if (!versus_ada.empty()) print_spread("today/ada per round", spread(versus_ada), " %8.3f", "");
    if (!speedup.empty()) print_spread("speed-up (baseline/today)", spread(speedup), " %8.2f", "x");
    for (std::size_t k = 1; k < list.size(); ++k) {
        const int differences = count_differences(list[0], list[k], w, o.show_differences);
        if (differences != 0) std::printf("  %d inputs read differently by %s\n", differences, list[k].name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!read_options(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: url_bench [--rounds=N] [--time-ms=M] [--quick] [--differences]\n"
                     "       url_bench --run=PARSER --set=NAME --reps=N\n");
        return 2;
    }
    const std::vector<Workload> workloads = {
        {"chart URLs", chart_urls()},
        {"relative chart URLs", relative_chart_urls()},
        {"ASCII hosts", ascii_host_urls()},
        {"IDN hosts", idn_host_urls()},
        {"conformance inputs", conformance_urls()},
    };
    const std::vector<Parser> list = parsers();
    if (!o.run.empty()) return run_only(list, workloads, o);

    std::printf("URL parser: ns per URL, %d rounds of about %.1f ms per parser\n", o.rounds, o.time_ms);
#if ORVELLE_URL_ADA
    std::printf("  ada: the anchor, Ada %s, built with the same optimisation flags\n", ORVELLE_URL_ADA_VERSION);
#else
    std::printf("  no Ada: the anchor was not found at configure time (see bench/url/CMakeLists.txt)\n");
#endif
#if ORVELLE_URL_BASELINE
    std::printf("  baseline: the parser of commit %s\n", ORVELLE_URL_BASELINE_COMMIT);
#else
    std::printf("  no baseline: needs git history and libidn2\n");
#endif
    print_load("before");
    std::printf("  %-26s %8s %8s %8s\n", "", "min", "median", "max");
    for (const auto& w : workloads) {
        if (w.inputs.empty()) {
            std::printf("%s: no inputs (conformance data not found)\n", w.name);
            continue;
        }
        bench_workload(list, w, o);
    }
    print_load("after");
    return 0;
}
