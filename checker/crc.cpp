#include "crc.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HAVE_X86 1
#endif

// 64-bit ARM (little-endian) with the PMULL instruction, which the processor reports: on
// Linux in the auxiliary vector's HWCAP, on FreeBSD likewise through elf_aux_info, on macOS
// through sysctl (every Apple processor has it). Elsewhere the kernel is never chosen. Only
// the Linux branch is built and tested (under qemu-aarch64); FreeBSD's and macOS's are not yet.
#if defined(__aarch64__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define HAVE_PMULL 1
#if defined(__linux__)
#include <sys/auxv.h>
#elif defined(__FreeBSD__)
#include <machine/elf.h>
#include <sys/auxv.h>
#elif defined(__APPLE__)
#include <sys/sysctl.h>
#endif
#endif

namespace {

// Polynomial arithmetic modulo the generator, done once at compile time.
constexpr uint32_t GENERATOR = 0x11021;

// v * x^k modulo the generator.
constexpr uint16_t SHIFT_MOD(uint32_t v, unsigned k) {
    for (unsigned i = 0; i < k; i++) {
        v <<= 1;
        if (v & 0x10000)
            v ^= GENERATOR;
    }
    return static_cast<uint16_t>(v);
}

// SLICE[j][b] = b * x^(136 - 8j): what byte b adds from its place in a 16-byte block (j = 2
// for the first byte, 15 for the fourteenth), or from the remainder's two bytes (j = 0, 1)
// that the block pushes up by 128 bits.
struct SLICE_TABLES {
    uint16_t v[16][256];
    constexpr SLICE_TABLES() : v() {
        // Each table is the next one moved up eight more bits.
        for (unsigned b = 0; b < 256; b++) {
            v[15][b] = SHIFT_MOD(b, 16);
            for (int j = 14; j >= 0; j--)
                v[j][b] = SHIFT_MOD(v[j + 1][b], 8);
        }
    }
};
constexpr SLICE_TABLES SLICE;

bool ALWAYS() {
    return true;
}

// One byte at a time: the remainder moves up eight bits and its high byte is reduced.
uint16_t UPDATE_BYTES(uint16_t r, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        r = static_cast<uint16_t>((r << 8 | p[i]) ^ SLICE.v[15][r >> 8]);
    return r;
}

// Sixteen bytes at a time, each looked up in the table for its place. The bytes' part does
// not wait for the remainder, so only two look-ups stand between one block and the next.
uint16_t UPDATE_SLICE16(uint16_t r, const uint8_t *p, size_t n) {
    const auto &t = SLICE.v;
    for (; n >= 16; p += 16, n -= 16) {
        uint32_t a = t[2][p[0]] ^ t[3][p[1]] ^ t[4][p[2]] ^ t[5][p[3]];
        uint32_t b = t[6][p[4]] ^ t[7][p[5]] ^ t[8][p[6]] ^ t[9][p[7]];
        uint32_t c = t[10][p[8]] ^ t[11][p[9]] ^ t[12][p[10]] ^ t[13][p[11]];
        uint32_t d = t[14][p[12]] ^ t[15][p[13]] ^ static_cast<uint32_t>(p[14] << 8 | p[15]);
        uint32_t bytes = (a ^ b) ^ (c ^ d);
        r = static_cast<uint16_t>(bytes ^ t[0][r >> 8] ^ t[1][r & 0xFF]);
    }
    return UPDATE_BYTES(r, p, n);
}

#if defined(HAVE_X86) || defined(HAVE_PMULL)
// Carry-less multiplication folds 128-bit blocks: a block A standing d bits before the end
// is worth A * x^d, and A = H * x^64 + L, so it is replaced by H * (x^(d+64) mod G) +
// L * (x^d mod G), which fits 128 bits again. What is left at the end is one block, reduced
// by the tables.
constexpr uint64_t XPOW(unsigned k) {
    return SHIFT_MOD(1, k);
}
#endif

#ifdef HAVE_X86
__attribute__((target("pclmul,ssse3"))) inline __m128i REVERSED() {
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

__attribute__((target("pclmul,ssse3"))) inline __m128i LOAD(const uint8_t *p, __m128i rev) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), rev);
}

__attribute__((target("pclmul,ssse3"))) inline __m128i FOLD(__m128i a, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00));
}

// Folds block x into the 16 bytes at p and any further whole blocks, then reduces.
__attribute__((target("pclmul,ssse3"))) inline uint16_t FINISH(__m128i x, const uint8_t *p,
                                                               size_t n) {
    const __m128i rev = REVERSED(), k128 = _mm_set_epi64x(XPOW(192), XPOW(128));
    for (; n >= 16; p += 16, n -= 16)
        x = _mm_xor_si128(FOLD(x, k128), LOAD(p, rev));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), _mm_shuffle_epi8(x, rev));
    return UPDATE_SLICE16(UPDATE_SLICE16(0, last, 16), p, n);
}

bool HAS_PCLMUL() {
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

// Inlined into each kernel below, so that it takes the encoding of the kernel's target.
__attribute__((target("pclmul,ssse3"), always_inline)) inline uint16_t
FOLDING(uint16_t r, const uint8_t *p, size_t n) {
    if (n < 256)
        return UPDATE_SLICE16(r, p, n);
    const __m128i rev = REVERSED(), k1024 = _mm_set_epi64x(XPOW(1088), XPOW(1024)),
                  k128 = _mm_set_epi64x(XPOW(192), XPOW(128));
    __m128i a[8];
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; j++)
        a[j] = LOAD(p + 16 * j, rev);
    // The remainder so far stands 128 bits before the first block.
    a[0] = _mm_xor_si128(a[0], _mm_cvtsi32_si128(SLICE.v[0][r >> 8] ^ SLICE.v[1][r & 0xFF]));
    p += 128;
    n -= 128;
    for (; n >= 128; p += 128, n -= 128)
#pragma GCC unroll 8
        for (size_t j = 0; j < 8; j++)
            a[j] = _mm_xor_si128(FOLD(a[j], k1024), LOAD(p + 16 * j, rev));
    __m128i x = a[0];
#pragma GCC unroll 8
    for (size_t j = 1; j < 8; j++)
        x = _mm_xor_si128(FOLD(x, k128), a[j]);
    return FINISH(x, p, n);
}

__attribute__((target("pclmul,ssse3"))) uint16_t UPDATE_PCLMUL(uint16_t r, const uint8_t *p,
                                                               size_t n) {
    return FOLDING(r, p, n);
}

// The same in the three-operand encoding, which saves the copies that the older one needs.
bool HAS_PCLMUL_AVX() {
    return HAS_PCLMUL() && __builtin_cpu_supports("avx");
}

__attribute__((target("pclmul,ssse3,avx"))) uint16_t UPDATE_PCLMUL_AVX(uint16_t r, const uint8_t *p,
                                                                       size_t n) {
    return FOLDING(r, p, n);
}

bool HAS_VPCLMUL_AVX2() {
    return HAS_PCLMUL_AVX() && __builtin_cpu_supports("avx2") &&
           __builtin_cpu_supports("vpclmulqdq");
}

// Two blocks to a register and sixteen in flight, for processors that multiply 256 bits at a
// time but have no 512-bit registers.
__attribute__((target("pclmul,ssse3,avx,avx2,vpclmulqdq"))) uint16_t
UPDATE_VPCLMUL_AVX2(uint16_t r, const uint8_t *p, size_t n) {
    if (n < 512)
        return UPDATE_PCLMUL_AVX(r, p, n);
    const long long R_HI = 0x0001020304050607, R_LO = 0x08090A0B0C0D0E0F;
    const __m256i rev = _mm256_set_epi64x(R_HI, R_LO, R_HI, R_LO);
    const long long H = XPOW(2112), L = XPOW(2048);
    const __m256i k2048 = _mm256_set_epi64x(H, L, H, L);
    __m256i y[8];
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; j++)
        y[j] = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * j)), rev);
    y[0] = _mm256_xor_si256(y[0],
                            _mm256_set_epi64x(0, 0, 0, SLICE.v[0][r >> 8] ^ SLICE.v[1][r & 0xFF]));
    p += 256;
    n -= 256;
    for (; n >= 256; p += 256, n -= 256)
#pragma GCC unroll 8
        for (size_t j = 0; j < 8; j++)
            y[j] = _mm256_xor_si256(
                _mm256_xor_si256(_mm256_clmulepi64_epi128(y[j], k2048, 0x11),
                                 _mm256_clmulepi64_epi128(y[j], k2048, 0x00)),
                _mm256_shuffle_epi8(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * j)), rev));
    // Eight registers of two: first fold the registers into one, 256 bits at a time.
    const long long H256 = XPOW(320), L256 = XPOW(256);
    const __m256i k256 = _mm256_set_epi64x(H256, L256, H256, L256);
    __m256i w = y[0];
#pragma GCC unroll 8
    for (size_t j = 1; j < 8; j++)
        w = _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(w, k256, 0x11),
                                              _mm256_clmulepi64_epi128(w, k256, 0x00)),
                             y[j]);
    const __m128i k128 = _mm_set_epi64x(XPOW(192), XPOW(128));
    __m128i x =
        _mm_xor_si128(FOLD(_mm256_castsi256_si128(w), k128), _mm256_extracti128_si256(w, 1));
    return FINISH(x, p, n);
}

bool HAS_VPCLMUL() {
    return HAS_PCLMUL_AVX() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vpclmulqdq");
}

// The same with four blocks to a register and sixteen in flight.
__attribute__((target("pclmul,ssse3,avx512f,avx512bw,vpclmulqdq"))) uint16_t
UPDATE_VPCLMUL(uint16_t r, const uint8_t *p, size_t n) {
    if (n < 1024)
        return UPDATE_PCLMUL_AVX(r, p, n);
    const long long R_HI = 0x0001020304050607, R_LO = 0x08090A0B0C0D0E0F;
    const __m512i rev = _mm512_set_epi64(R_HI, R_LO, R_HI, R_LO, R_HI, R_LO, R_HI, R_LO);
    const long long H = XPOW(2112), L = XPOW(2048);
    const __m512i k2048 = _mm512_set_epi64(H, L, H, L, H, L, H, L);
    __m512i z[4];
#pragma GCC unroll 4
    for (size_t j = 0; j < 4; j++)
        z[j] = _mm512_shuffle_epi8(_mm512_loadu_si512(p + 64 * j), rev);
    z[0] = _mm512_xor_si512(
        z[0], _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, SLICE.v[0][r >> 8] ^ SLICE.v[1][r & 0xFF]));
    p += 256;
    n -= 256;
    for (; n >= 256; p += 256, n -= 256)
#pragma GCC unroll 4
        for (size_t j = 0; j < 4; j++)
            z[j] = _mm512_ternarylogic_epi64(
                _mm512_clmulepi64_epi128(z[j], k2048, 0x11),
                _mm512_clmulepi64_epi128(z[j], k2048, 0x00),
                _mm512_shuffle_epi8(_mm512_loadu_si512(p + 64 * j), rev), 0x96);
    // Four registers of four: first fold the registers into one, 512 bits at a time.
    const long long H512 = XPOW(576), L512 = XPOW(512);
    const __m512i k512 = _mm512_set_epi64(H512, L512, H512, L512, H512, L512, H512, L512);
    __m512i y = z[0];
#pragma GCC unroll 4
    for (size_t j = 1; j < 4; j++)
        y = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(y, k512, 0x11),
                                      _mm512_clmulepi64_epi128(y, k512, 0x00), z[j], 0x96);
    const __m128i k128 = _mm_set_epi64x(XPOW(192), XPOW(128));
    alignas(64) __m128i lanes[4];
    _mm512_store_si512(lanes, y);
    __m128i x = lanes[0];
#pragma GCC unroll 4
    for (size_t j = 1; j < 4; j++)
        x = _mm_xor_si128(FOLD(x, k128), lanes[j]);
    return FINISH(x, p, n);
}
#endif

#ifdef HAVE_PMULL
// The folding of UPDATE_PCLMUL with ARM's 64-bit carry-less multiply (PMULL, in the AES
// extension): the same blocks, constants and order, a block's bytes reversed on loading so
// that its first byte is the highest (lane 1 the high 64 bits, lane 0 the low).
#ifdef __clang__
#define PMULL_TARGET __attribute__((target("aes")))
#else
#define PMULL_TARGET __attribute__((target("+crypto")))
#endif

bool HAS_PMULL() {
#if defined(__linux__)
    return (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
#elif defined(__FreeBSD__)
    unsigned long hwcap = 0;
    return elf_aux_info(AT_HWCAP, &hwcap, sizeof hwcap) == 0 && (hwcap & HWCAP_PMULL) != 0;
#elif defined(__APPLE__)
    int has = 0;
    size_t size = sizeof has;
    return sysctlbyname("hw.optional.arm.FEAT_PMULL", &has, &size, nullptr, 0) == 0 && has != 0;
#else
    return false;
#endif
}

PMULL_TARGET inline uint64x2_t LOAD_PMULL(const uint8_t *p) {
    const uint8x16_t v = vrev64q_u8(vld1q_u8(p));
    return vreinterpretq_u64_u8(vextq_u8(v, v, 8));
}

PMULL_TARGET inline uint64x2_t FOLD_PMULL(uint64x2_t a, uint64x2_t k) {
    const poly128_t high = vmull_p64(vgetq_lane_u64(a, 1), vgetq_lane_u64(k, 1));
    const poly128_t low = vmull_p64(vgetq_lane_u64(a, 0), vgetq_lane_u64(k, 0));
    return veorq_u64(vreinterpretq_u64_p128(high), vreinterpretq_u64_p128(low));
}

// Lane 0 the low 64 bits, the factor for a block's low half.
PMULL_TARGET inline uint64x2_t FACTORS(uint64_t high, uint64_t low) {
    return vcombine_u64(vcreate_u64(low), vcreate_u64(high));
}

PMULL_TARGET uint16_t UPDATE_PMULL(uint16_t r, const uint8_t *p, size_t n) {
    if (n < 256)
        return UPDATE_SLICE16(r, p, n);
    const uint64x2_t k1024 = FACTORS(XPOW(1088), XPOW(1024)), k128 = FACTORS(XPOW(192), XPOW(128));
    uint64x2_t a[8];
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; j++)
        a[j] = LOAD_PMULL(p + 16 * j);
    // The remainder so far stands 128 bits before the first block.
    a[0] = veorq_u64(a[0], FACTORS(0, SLICE.v[0][r >> 8] ^ SLICE.v[1][r & 0xFF]));
    p += 128;
    n -= 128;
    for (; n >= 128; p += 128, n -= 128)
#pragma GCC unroll 8
        for (size_t j = 0; j < 8; j++)
            a[j] = veorq_u64(FOLD_PMULL(a[j], k1024), LOAD_PMULL(p + 16 * j));
    uint64x2_t x = a[0];
#pragma GCC unroll 8
    for (size_t j = 1; j < 8; j++)
        x = veorq_u64(FOLD_PMULL(x, k128), a[j]);
    for (; n >= 16; p += 16, n -= 16)
        x = veorq_u64(FOLD_PMULL(x, k128), LOAD_PMULL(p));
    // Back to the bytes' order, then reduced by the tables with what is left.
    const uint8x16_t v = vrev64q_u8(vreinterpretq_u8_u64(x));
    uint8_t last[16];
    vst1q_u8(last, vextq_u8(v, v, 8));
    return UPDATE_SLICE16(UPDATE_SLICE16(0, last, 16), p, n);
}
#endif

using UPDATE_FN = uint16_t (*)(uint16_t, const uint8_t *, size_t);

UPDATE_FN FASTEST() {
    for (int i = CRC_KERNEL_COUNT - 1; i >= 0; i--)
        if (CRC_KERNELS[i].AVAILABLE())
            return CRC_KERNELS[i].UPDATE;
    return UPDATE_SLICE16;
}

} // namespace

// Slowest first.
const CRC_KERNEL CRC_KERNELS[] = {
    {"bytes", ALWAYS, UPDATE_BYTES},
    {"slice16", ALWAYS, UPDATE_SLICE16},
#ifdef HAVE_X86
    {"pclmul", HAS_PCLMUL, UPDATE_PCLMUL},
    {"pclmul-avx", HAS_PCLMUL_AVX, UPDATE_PCLMUL_AVX},
    {"vpclmul-avx2", HAS_VPCLMUL_AVX2, UPDATE_VPCLMUL_AVX2},
    {"vpclmul", HAS_VPCLMUL, UPDATE_VPCLMUL},
#endif
#ifdef HAVE_PMULL
    {"pmull", HAS_PMULL, UPDATE_PMULL},
#endif
};
const int CRC_KERNEL_COUNT = sizeof CRC_KERNELS / sizeof CRC_KERNELS[0];

uint16_t CALC_CRC(const uint8_t *data, size_t length) {
    static const UPDATE_FN update = FASTEST();
    return update(0, data, length);
}
