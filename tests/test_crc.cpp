// The checksum, held to the bit-by-bit definition.
#include "dos.h"
#include "filecrc.h"
#include "harness.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Uses the string's own length, so zero bytes inside it count as data.
uint16_t CRC_OF(const std::string &s) {
    return CALC_CRC(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// The register starts at zero and each byte enters at its low end, so one or two bytes come back
// unchanged: "a" gives 0x0061. In 01 00 00 the 1 bit is pushed out of the top and folds back as
// 0x1021. That case gives its length explicitly, because a plain literal would stop at the first
// zero byte.
TEST(Checksum, KnownValues) {
    struct {
        std::string bytes;
        uint16_t crc;
    } cases[] = {
        {"", 0x0000},
        {"a", 0x0061},
        {"abc", 0x1EE4},
        {"123456789", 0xBEEF},
        {std::string("\x01\x00\x00", 3), 0x1021},
        {std::string("\xff\xff", 2), 0xFFFF},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CRC_OF(c.bytes), c.crc) << "bytes: " << c.bytes;
        // The bitwise form is held to the same constants, since the tests below use it as their
        // reference.
        EXPECT_EQ(BITWISE_CRC(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()),
                  c.crc);
    }
}

TEST(Checksum, MatchesTheBitwiseFormForEveryLengthAndAlignment) {
    std::string data = PATTERN_BYTES(4096 + 64 + 32768, 7);
    auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    for (size_t len = 0; len <= 4096; len++) {
        // One alignment per length keeps this quick; the Kernel tests try every pairing. The
        // furthest read, 4095 bytes from offset 63, stays inside the buffer.
        size_t align = len % 64;
        ASSERT_EQ(CALC_CRC(bytes + align, len), BITWISE_CRC(bytes + align, len)) << len;
    }
    EXPECT_EQ(CALC_CRC(bytes, 32768), BITWISE_CRC(bytes, 32768));
    std::string zeros(32768, '\0'), ones(32768, '\xff');
    // Zeros never disturb a register that starts at zero, whatever their number.
    EXPECT_EQ(CRC_OF(zeros), 0);
    EXPECT_EQ(CRC_OF(ones),
              BITWISE_CRC(reinterpret_cast<const uint8_t *>(ones.data()), ones.size()));
}

// Each kernel, forced, against the bitwise form: a test for each kernel, skipped where the
// processor lacks it.
class Kernel : public ::testing::TestWithParam<int> {
  protected:
    const CRC_KERNEL &kernel = CRC_KERNELS[GetParam()];
    // A skip raised in SetUp keeps the test body from running, so UPDATE is never called on a
    // processor that lacks the kernel.
    void SetUp() override {
        if (!kernel.AVAILABLE())
            GTEST_SKIP() << "kernel " << kernel.NAME << ": not on this processor";
    }
};

// Every length to 4096 at every alignment to 63.
TEST_P(Kernel, EveryLengthAndAlignment) {
    std::string data = PATTERN_BYTES(4096, 11);
    auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    // prefix[n] is the checksum of the first n bytes, built one byte at a time, so the slow form
    // runs once over the data and not again for every length and alignment.
    std::vector<uint16_t> prefix(data.size() + 1, 0);
    for (size_t i = 0; i < data.size(); i++)
        prefix[i + 1] = BITWISE_CONTINUE(prefix[i], bytes + i, 1);
    std::vector<uint8_t> shifted(4096 + 64);
    // Sixty-four consecutive offsets reach every address modulo 64, wherever the vector itself
    // starts.
    for (size_t align = 0; align < 64; align++) {
        std::copy(bytes, bytes + data.size(), shifted.begin() + static_cast<long>(align));
        for (size_t len = 0; len <= data.size(); len++)
            ASSERT_EQ(kernel.UPDATE(0, shifted.data() + align, len), prefix[len])
                << "length " << len << " alignment " << align;
    }
}

// Whole pieces, uniform pieces, and remainders carried on from a split.
TEST_P(Kernel, WholePiecesAndRemaindersCarriedOn) {
    std::string piece = PATTERN_BYTES(32768, 12), zeros(32768, '\0'), ones(32768, '\xff');
    for (const std::string *p : {&piece, &zeros, &ones}) {
        auto *b = reinterpret_cast<const uint8_t *>(p->data());
        uint16_t whole = BITWISE_CRC(b, p->size());
        EXPECT_EQ(kernel.UPDATE(0, b, p->size()), whole);
        // The first call's result is the second call's starting value. The splits leave anything
        // from 32767 bytes down to a single byte for the second call, mostly from odd addresses.
        for (size_t split : {1, 255, 1000, 16385, 32767})
            EXPECT_EQ(kernel.UPDATE(kernel.UPDATE(0, b, split), b + split, p->size() - split),
                      whole)
                << "split at " << split;
    }
}

INSTANTIATE_TEST_SUITE_P(Checksum, Kernel, ::testing::Range(0, CRC_KERNEL_COUNT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must be unique: two kernels differing only in punctuation
                             // would collide.
                             std::string name;
                             for (const char *c = CRC_KERNELS[info.param].NAME; *c; c++)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The two portable kernels run on every processor.
TEST(Checksum, TwoKernelsAtLeastRunHere) {
    // A skipped kernel fails nothing, so this count catches a run in which nearly all were
    // skipped.
    int available = 0;
    for (int k = 0; k < CRC_KERNEL_COUNT; k++)
        available += CRC_KERNELS[k].AVAILABLE();
    EXPECT_GE(available, 2);
}

class FileChecksum : public ::testing::Test {
  protected:
    SCRATCH dir;
    uint16_t SUM_OF(const std::string &bytes, int *status = nullptr) {
        WRITE_FILE(dir / "f", bytes);
        // Names are relative to the current directory: work from inside the scratch one.
        char old[4096];
        EXPECT_NE(getcwd(old, sizeof old), nullptr);
        EXPECT_TRUE(GO_INTO(dir.path.c_str()));
        int handle = DOS_OPEN("f", DOS_READ_ONLY);
        EXPECT_GE(handle, 0);
        // A starting value other than zero shows up if FILE_CRC never stores a sum, which an empty
        // file's expected 0 would otherwise hide.
        uint16_t sum = 0xDEAD;
        int r = FILE_CRC(handle, false, &sum);
        if (status)
            *status = r;
        DOS_CLOSE(handle);
        // The current directory belongs to the whole process, so it is put back before the next
        // call or test. The checks above are EXPECTs, which let a failed run still get here.
        EXPECT_TRUE(GO_INTO(old));
        return sum;
    }
};

TEST_F(FileChecksum, PiecesAreExactly32768Bytes) {
    EXPECT_EQ(SUM_OF(""), 0);
    std::string one(32768, '\0');
    // The zeros after the "a" keep shifting it, so the sum depends on where its piece ends.
    one[100] = 'a';
    EXPECT_EQ(SUM_OF(one), CRC_OF(one)) << "32768 bytes are one piece";
    std::string two(32768, '\0');
    two += 'a';
    EXPECT_EQ(SUM_OF(two), 0x0061) << "the 32769th byte is a piece of its own";
    std::string big = PATTERN_BYTES(3 * 32768 + 5, 3);
    EXPECT_EQ(SUM_OF(big), REFERENCE_FILE_CRC(big));
    // The fixtures' checksums, made through a table, are the bitwise definition's.
    uint16_t bitwise = 0;
    // Three whole pieces and one of 5 bytes, each started from zero and added modulo 65536.
    for (size_t at = 0; at < big.size(); at += 32768)
        bitwise = static_cast<uint16_t>(
            bitwise + BITWISE_CRC(reinterpret_cast<const uint8_t *>(big.data()) + at,
                                  std::min<size_t>(32768, big.size() - at)));
    EXPECT_EQ(REFERENCE_FILE_CRC(big), bitwise);
}

// Files are read SCAN_BUFFER bytes at a time: sizes on either side of one read and of two,
// and one ending part-way into a piece of the second read.
TEST_F(FileChecksum, LargeFilesReadThroughWindowsGiveTheSameSum) {
    const size_t READ = SCAN_BUFFER;
    static_assert(SCAN_BUFFER % 32768 == 0, "a read holds whole pieces");
    for (size_t size : {size_t(256) << 10, READ - 1, READ, READ + 1, READ + 32768 + 5,
                        2 * READ - 32768, 2 * READ, 2 * READ + 1}) {
        std::string bytes = PATTERN_BYTES(size, static_cast<uint32_t>(size));
        EXPECT_EQ(SUM_OF(bytes), REFERENCE_FILE_CRC(bytes)) << size;
    }
}

TEST_F(FileChecksum, OrderOfPiecesDoesNotMatterAndTheSumWraps) {
    std::string a = PATTERN_BYTES(32768, 1), b = PATTERN_BYTES(32768, 2);
    // Both parts are exactly one piece long, so swapping them only reorders the addition.
    EXPECT_EQ(SUM_OF(a + b), SUM_OF(b + a));
    // 0xFFFF + 0xFFFF wraps to 0xFFFE.
    std::string ff = std::string(32766, '\0') + "\xff\xff";
    // The zeros leave the register at 0 and the last two bytes fill it. The wrap below means
    // nothing unless this holds, hence ASSERT.
    ASSERT_EQ(CRC_OF(ff), 0xFFFF);
    EXPECT_EQ(SUM_OF(ff + ff), 0xFFFE);
}

} // namespace
