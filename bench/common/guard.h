// A benchmark's guard: each ratio against the baseline measured in the same
// run must stay within its bound. Every check prints one line, and the
// program's exit code says whether all of them held, so that a slower path
// is caught by running the benchmark, not by reading its figures.
#pragma once

#include <cstdio>

namespace bench {

class Guard {
public:
    // `ratio` is the benchmarked path's time over the baseline's time.
    void timeAtMost(const char *what, double ratio, double bound)
    {
        check(what, ratio, bound, ratio > 0 && ratio <= bound, "at most");
    }
    // `ratio` is the benchmarked path's rate over the baseline's rate.
    void rateAtLeast(const char *what, double ratio, double bound)
    {
        check(what, ratio, bound, ratio >= bound, "at least");
    }
    // A result that must hold beside the figures (every record counted once,
    // say).
    void holds(const char *what, bool held) { report(what, "", held); }

    // 0 when every check held, 1 otherwise.
    int exitCode() const
    {
        std::printf("guard: %s\n", failed_ ? "FAIL" : "every bound holds");
        std::fflush(stdout);
        return failed_ ? 1 : 0;
    }

private:
    void check(const char *what, double ratio, double bound, bool held, const char *relation)
    {
        char figures[96];
        std::snprintf(figures, sizeof figures, "ratio %.2f, bound %s %.2f: ", ratio, relation, bound);
        report(what, figures, held);
    }
    void report(const char *what, const char *figures, bool held)
    {
        std::printf("guard %-40s %s%s\n", what, figures, held ? "holds" : "FAIL");
        std::fflush(stdout);
        failed_ = failed_ || !held;
    }

    bool failed_ = false;
};

} // namespace bench
