#pragma once
// A ratio measured side by side: every iteration is one round that times both sides, the side
// that goes first alternating from round to round, so that drift of the machine falls on both.
// Reported: the median of each side, the median of the rounds' ratios and their spread (lowest,
// highest). Run pinned, both sides on the same core: `taskset -c 2 build/plain/XBenchmark`.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace zet::benchmarks {

// Seconds that `work` takes.
template <class Work>
double secondsOf(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

class SideBySide {
public:
    // `ours` and `base` each run one round of their side and return its time in seconds.
    template <class Ours, class Base>
    void vRound(benchmark::State& state, Ours&& ours, Base&& base)
    {
        double oursSeconds = 0;
        double baseSeconds = 0;
        if (m_ours.size() % 2 == 0) {
            oursSeconds = ours();
            baseSeconds = base();
        } else {
            baseSeconds = base();
            oursSeconds = ours();
        }
        m_ours.push_back(oursSeconds);
        m_base.push_back(baseSeconds);
        state.SetIterationTime(oursSeconds);
    }

    // Our side's and the base's median in milliseconds, the median ratio, and its spread.
    void vReport(benchmark::State& state, const std::string& sBaseName) const
    {
        std::vector<double> ratios;
        for (std::size_t round = 0; round < m_ours.size(); ++round) {
            ratios.push_back(m_base[round] > 0 ? m_ours[round] / m_base[round] : 0);
        }
        state.counters["ours_ms"] = median(m_ours) * 1e3;
        state.counters[sBaseName + "_ms"] = median(m_base) * 1e3;
        state.counters["ratio"] = median(ratios);
        state.counters["ratio_lo"] = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_hi"] = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
    }

private:
    std::vector<double> m_ours;
    std::vector<double> m_base;
};

} // namespace zet::benchmarks
