// The gateway with zero latency: what one exchange through the 8-byte block
// costs, and what a full random-address search of 64 gears costs, driven
// through the block as the configurator drives it. The counters also give the
// simulated time the same search takes on the default timing.
#include "tests/gateway/BlockSearch.h"
#include "gateway/FastSearch.h"
#include "gateway/Gateway.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>

namespace {

using namespace gateway;

LineFile sixtyFourGears(std::uint32_t seed)
{
    LineFile file;
    file.seed = seed;
    file.gears.resize(64);
    for (std::size_t i = 0; i < file.gears.size(); ++i)
        file.gears[i].deviceType = i % 2 ? 6 : 0;
    return file;
}

void BM_OneExchange(benchmark::State& state)
{
    LineFile file = sixtyFourGears(1);
    file.gears[5].shortAddress = 5;
    ManualClock clock;
    DaliLine line(file, 0);
    Gateway gateway(line, Timing::zero(), clock);
    std::array<std::uint8_t, 8> block{};
    for (auto _ : state) {
        block = {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0x0B, 0xA0, 0x00};  // QUERY ACTUAL LEVEL, short address 5
        gateway.writeMemory(0xF123, block.data(), block.size());
        gateway.readMemory(0xF123, block.data(), block.size());
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_OneExchange);

struct SearchRun {
    unsigned exchanges = 0;
    std::uint64_t simulatedMs = 0;
};

SearchRun searchOnce(std::uint32_t seed, const Timing& timing)
{
    ManualClock clock;
    DaliLine line(sixtyFourGears(seed), 0);
    Gateway gateway(line, timing, clock);
    gateway_test::BlockBus bus(gateway);
    gateway_test::RandomAddressSearch(bus).run();
    return {bus.exchanges, clock.nowMs()};
}

void BM_RandomAddressSearch64(benchmark::State& state)
{
    std::uint32_t seed = 0;
    SearchRun last;
    for (auto _ : state)
        last = searchOnce(++seed, Timing::zero());
    state.counters["exchanges"] = last.exchanges;
    state.counters["simulated_s_default_timing"] = static_cast<double>(searchOnce(seed, Timing{}).simulatedMs) / 1000;
}
BENCHMARK(BM_RandomAddressSearch64)->Unit(benchmark::kMillisecond);

// The gateway's own search of 64 gears on the default timing, over 16 seeds
// (every fourth line with two gears on one random address): the line time it
// takes, in all and per gear, and the COMPARE and SEARCHADDR frames it sends
// per gear. The configurator polls 76 times, a poll exchange and a second
// apart, so it waits about 87 s for the end.
struct FastSearchRun {
    std::uint64_t simulatedMs = 0;
    unsigned compares = 0;
    unsigned searchAddresses = 0;
    unsigned addressed = 0;
};

FastSearchRun fastSearchOnce(std::uint32_t seed)
{
    LineFile file = sixtyFourGears(seed);
    file.fastSearch = true;
    if (seed % 4 == 0) {
        file.gears[10].randomAddress = 0x5A5A5A;
        file.gears[50].randomAddress = 0x5A5A5A;
    }
    DaliLine line(file, 0);
    FastSearchRun run;
    const auto countCompares = [&run](const std::string& text) {
        if (text.find("COMPARE") != std::string::npos)
            ++run.compares;
        if (text.find("SEARCHADDR") != std::string::npos)
            ++run.searchAddresses;
    };
    const FastSearchResult result = runFastSearch(line, Timing{}, 0, countCompares);
    run.simulatedMs = result.endMs;
    run.addressed = result.addressed;
    return run;
}

void BM_FastSearch64(benchmark::State& state)
{
    constexpr std::uint32_t Seeds = 16;
    std::uint32_t seed = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(fastSearchOnce(++seed % Seeds + 1));
    double totalMs = 0, worstMs = 0, compares = 0, searchAddresses = 0, gears = 0;
    for (std::uint32_t s = 1; s <= Seeds; ++s) {
        const FastSearchRun run = fastSearchOnce(s);
        totalMs += static_cast<double>(run.simulatedMs);
        worstMs = std::max(worstMs, static_cast<double>(run.simulatedMs));
        compares += run.compares;
        searchAddresses += run.searchAddresses;
        gears += run.addressed;
    }
    state.counters["simulated_s_default_timing"] = totalMs / Seeds / 1000;
    state.counters["worst_s_default_timing"] = worstMs / 1000;
    state.counters["s_per_gear"] = totalMs / gears / 1000;
    state.counters["compares_per_gear"] = compares / gears;
    state.counters["searchaddr_per_gear"] = searchAddresses / gears;
    state.counters["gears_addressed"] = gears / Seeds;
}
BENCHMARK(BM_FastSearch64)->Unit(benchmark::kMillisecond);

}  // namespace
