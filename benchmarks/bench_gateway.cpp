// The gateway with zero latency: what one exchange through the 8-byte block
// costs, and what a full random-address search of 64 gears costs, driven
// through the block as the configurator drives it. The counters also give the
// simulated time the same search takes on the default timing.
#include "BlockSearch.h"
#include "FastSearch.h"
#include "Gateway.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

using namespace gateway;

LineFile sixtyFourGears(std::uint32_t seed) {
    LineFile file;
    file.seed = seed;
    file.gears.resize(64);
    for (std::size_t i = 0; i < file.gears.size(); ++i) file.gears[i].deviceType = i % 2 ? 6 : 0;
    return file;
}

void BM_OneExchange(benchmark::State& state) {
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

SearchRun searchOnce(std::uint32_t seed, const Timing& timing) {
    ManualClock clock;
    DaliLine line(sixtyFourGears(seed), 0);
    Gateway gateway(line, timing, clock);
    gateway_test::BlockBus bus(gateway);
    gateway_test::RandomAddressSearch(bus).run();
    return {bus.exchanges, clock.nowMs()};
}

void BM_RandomAddressSearch64(benchmark::State& state) {
    std::uint32_t seed = 0;
    SearchRun last;
    for (auto _ : state) last = searchOnce(++seed, Timing::zero());
    state.counters["exchanges"] = last.exchanges;
    state.counters["simulated_s_default_timing"] = static_cast<double>(searchOnce(seed, Timing{}).simulatedMs) / 1000;
}
BENCHMARK(BM_RandomAddressSearch64)->Unit(benchmark::kMillisecond);

void BM_FastSearch64(benchmark::State& state) {
    LineFile file = sixtyFourGears(3);
    file.fastSearch = true;
    std::uint64_t simulatedMs = 0;
    for (auto _ : state) {
        DaliLine line(file, 0);
        simulatedMs = runFastSearch(line, Timing{}, 0).endMs;
    }
    state.counters["simulated_s_default_timing"] = static_cast<double>(simulatedMs) / 1000;
}
BENCHMARK(BM_FastSearch64)->Unit(benchmark::kMillisecond);

}  // namespace
