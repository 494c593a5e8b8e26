// Throughput of each checksum kernel, beside memcpy of the same bytes as the memory limit.
#include "crc.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace {

// Before main runs, the initialiser of REGISTERED lists one benchmark for each entry of
// CRC_KERNELS and one for memcpy. Both read the same pseudo-random buffer, grown on demand and
// filled before timing starts.
std::vector<uint8_t> &DATA(size_t size) {
    static std::vector<uint8_t> data;
    if (data.size() < size) {
        // Growing may move the buffer, so pointers taken earlier become invalid. The refill
        // restarts from x = 1, so the first byte is again 1103527590 >> 16, cut to 198.
        data.resize(size);
        uint32_t x = 1;
        for (auto &b : data) {
            x = x * 1103515245 + 12345;
            b = static_cast<uint8_t>(x >> 16);
        }
    }
    return data;
}

void KERNEL(benchmark::State &state, const CRC_KERNEL *kernel) {
    size_t size = static_cast<size_t>(state.range(0));
    const uint8_t *p = DATA(size).data();
    if (!kernel->AVAILABLE()) {
        state.SkipWithError("not on this processor");
        return;
    }
    // DoNotOptimize keeps the otherwise unused remainder from being discarded along with its
    // computation.
    for (auto _ : state)
        benchmark::DoNotOptimize(kernel->UPDATE(0, p, size));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void MEMCPY(benchmark::State &state) {
    size_t size = static_cast<size_t>(state.range(0));
    const uint8_t *p = DATA(size).data();
    std::vector<uint8_t> out(size);
    for (auto _ : state) {
        memcpy(out.data(), p, size);
        // Makes the copy count as observed; otherwise the compiler could drop it, as nothing reads
        // out.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

const int REGISTERED = [] {
    for (int k = 0; k < CRC_KERNEL_COUNT; k++)
        benchmark::RegisterBenchmark(CRC_KERNELS[k].NAME, KERNEL, &CRC_KERNELS[k])
            ->Arg(16)
            ->Arg(256)
            ->Arg(4096)
            ->Arg(32768)
            ->Arg(256 << 20);
    benchmark::RegisterBenchmark("memcpy", MEMCPY)
        ->Arg(16)
        ->Arg(256)
        ->Arg(4096)
        ->Arg(32768)
        ->Arg(256 << 20);
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
