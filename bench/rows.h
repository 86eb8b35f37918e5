// The rows a benchmark checks against its goals. Each row is printed in
// one table when the benchmark ends and, when ZANDREL_BENCH_ROWS names a
// file, appended there as a line of tab-separated fields (benchmark,
// figure, door, baseline, goal, PASS or MISS) for the summary that
// scripts/bench prints after the last benchmark.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// printf into a string.
inline std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// What a benchmark's exit code says: every row passed, a row missed its
// goal, or the benchmark could not measure (a program did not answer).
constexpr int BENCH_PASSED = 0, BENCH_FAILED = 1, BENCH_MISSED = 2;

struct Row {
    std::string figure, door, baseline, goal;
    bool pass = false;
};

class Rows {
  public:
    explicit Rows(std::string bench) : bench_(std::move(bench)) {}
    void add(Row r) { rows_.push_back(std::move(r)); }
    // Prints the table and records the rows; the benchmark's exit code.
    // A smoke run (ZANDREL_BENCH_SMOKE set) only shows that the benchmark
    // runs: its figures are not the ones the goals are for.
    int finish() const {
        std::size_t w[4] = {6, 4, 8, 4};
        for (const Row& r : rows_) {
            w[0] = std::max(w[0], r.figure.size());
            w[1] = std::max(w[1], r.door.size());
            w[2] = std::max(w[2], r.baseline.size());
            w[3] = std::max(w[3], r.goal.size());
        }
        auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                        const std::string& d, const char* verdict) {
            std::printf("%-*s  %-*s  %-*s  %-*s  %s\n", static_cast<int>(w[0]), a.c_str(),
                        static_cast<int>(w[1]), b.c_str(), static_cast<int>(w[2]), c.c_str(),
                        static_cast<int>(w[3]), d.c_str(), verdict);
        };
        std::printf("\n");
        line("figure", "door", "baseline", "goal", "");
        bool all = true;
        for (const Row& r : rows_) {
            line(r.figure, r.door, r.baseline, r.goal, r.pass ? "PASS" : "MISS");
            all = all && r.pass;
        }
        std::fflush(stdout);
        record();
        if (std::getenv("ZANDREL_BENCH_SMOKE")) return BENCH_PASSED;
        return all ? BENCH_PASSED : BENCH_MISSED;
    }

  private:
    void record() const {
        const char* path = std::getenv("ZANDREL_BENCH_ROWS");
        if (!path || !*path) return;
        FILE* f = std::fopen(path, "a");
        if (!f) return;
        for (const Row& r : rows_)
            std::fprintf(f, "%s\t%s\t%s\t%s\t%s\t%s\n", bench_.c_str(), clean(r.figure).c_str(),
                         clean(r.door).c_str(), clean(r.baseline).c_str(), clean(r.goal).c_str(),
                         r.pass ? "PASS" : "MISS");
        std::fclose(f);
    }
    static std::string clean(std::string s) {
        std::replace(s.begin(), s.end(), '\t', ' ');
        std::replace(s.begin(), s.end(), '\n', ' ');
        return s;
    }
    std::string bench_;
    std::vector<Row> rows_;
};

// The median and the 99th percentile of a set of figures.
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    std::size_t at = static_cast<std::size_t>(q * static_cast<double>(v.size()));
    return v[std::min(v.size() - 1, at)];
}
inline double median(const std::vector<double>& v) {
    return quantile(v, 0.5);
}
