// The readers of the test build of the layer: as many as the faults set, whatever the
// processors (one on a one-CPU runner, under the thread sanitizer too), and "stall" to hold a
// reader so that which thread reads what follows a rule, not the timing.
#include "dos.h"
#include "seam.h"
#ifdef _WIN32
#include "win32/scratch.h"
#else
#include "harness.h"
#endif

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

class InDir : public IN_SCRATCH {};

using Readers = InDir;

// What a scan was given: the bytes summed, the pieces, and the thread that took them.
struct TAKEN {
    unsigned long total = 0;
    long pieces = 0;
    std::thread::id on;
};

void TAKE(const uint8_t *data, size_t length, void *context) {
    auto *taken = static_cast<TAKEN *>(context);
    for (size_t i = 0; i < length; i++)
        taken->total += data[i] * (i + 1);
    taken->pieces++;
    taken->on = std::this_thread::get_id();
}

TAKEN SCANNED(const std::string &name) {
    TAKEN taken;
    int h = DOS_OPEN(name.c_str(), DOS_READ_ONLY);
    EXPECT_GE(h, 0) << name;
    EXPECT_EQ(DOS_SCAN(h, 32768, false, TAKE, &taken), 0) << name;
    DOS_CLOSE(h);
    return taken;
}

// A file's parts as the readers give them: each part's pieces apart.
struct PARTS {
    TAKEN part[4];
    void *contexts[4] = {&part[0], &part[1], &part[2], &part[3]};
    long pieces() const {
        return part[0].pieces + part[1].pieces + part[2].pieces + part[3].pieces;
    }
    unsigned long total() const {
        return part[0].total + part[1].total + part[2].total + part[3].total;
    }
};

// One reader, before anything of the layer runs; files named "stalled" are the reader's alone,
// held until this thread waits for them.
__attribute__((constructor(101))) void SET_READERS() {
#ifdef _WIN32
    if (getenv("DOS_FAULTS") == nullptr)
        _putenv_s("DOS_FAULTS", "readers:1,stall:stalled");
#else
    setenv("DOS_FAULTS", "readers:1,stall:stalled", 0);
#endif
}

// Files handed over in turn, more than may wait at once, large ones among them, are scanned
// as DOS_SCAN scans them, whichever thread reads which part.
TEST_F(Readers, ScansAsDosScanWhicheverThreadReads) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0) << "the test build sets the readers";
    const size_t sizes[] = {0,      1,      32767,   32768,         32769,
                            262144, 262145, 1000000, (2 << 20) - 1, (9 << 20) + 7};
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++) {
        names.push_back("f" + std::to_string(i));
        WRITE_FILE(names.back(), PATTERN_BYTES(sizes[i % 10], static_cast<uint32_t>(i)));
    }
    std::vector<int> handles(names.size());
    std::vector<PARTS> taken(names.size());
    size_t handed = 0, collected = 0;
    while (collected < names.size()) {
        for (; handed < names.size() && handed - collected < size_t(DOS_BEHIND_DEPTH()); handed++) {
            handles[handed] = DOS_OPEN(names[handed].c_str(), DOS_READ_ONLY);
            ASSERT_GE(handles[handed], 0);
            ASSERT_TRUE(DOS_SCAN_BEHIND(handles[handed], 32768, TAKE, taken[handed].contexts, 4))
                << names[handed];
        }
        EXPECT_EQ(DOS_SCAN_RESULT(handles[collected]), 0) << names[collected];
        DOS_CLOSE(handles[collected]);
        TAKEN alone = SCANNED(names[collected]);
        EXPECT_EQ(taken[collected].total(), alone.total) << names[collected];
        EXPECT_EQ(taken[collected].pieces(), alone.pieces) << names[collected];
        collected++;
    }
}

// A file of 8 MiB or more is read in parts at once, at whole reads: together the pieces of a
// DOS_SCAN, each once; the program's thread reads a part too when none is taken.
TEST_F(Readers, ALargeFileIsReadInPartsAtOnce) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    const size_t size = (9 << 20) + 12345;
    WRITE_FILE("large", PATTERN_BYTES(size, 3));
    PARTS parts;
    int h = DOS_OPEN("LARGE", DOS_READ_ONLY);
    ASSERT_GE(h, 0);
    EXPECT_EQ(DOS_SCAN_UNORDERED(h, 32768, TAKE, parts.contexts, 4), 0);
    DOS_CLOSE(h);
    TAKEN alone = SCANNED("large");
    EXPECT_EQ(parts.pieces(), alone.pieces);
    EXPECT_GT(parts.part[0].pieces, 0);
    EXPECT_GT(parts.part[1].pieces, 0) << "9 MiB is two parts";
    EXPECT_EQ(parts.part[2].pieces, 0) << "of 4 MiB at least";
    // Each piece's own sum, so that parts that overlap or leave a gap do not add up.
    EXPECT_EQ(parts.total(), alone.total);
}

// A file written through a handle of the run after it was handed over (the log, named in the
// database) was read at the wrong time: it is to be read again, from its start; one that was
// not written keeps its scan.
TEST_F(Readers, AFileWrittenSinceItWasHandedOverIsReadAgain) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    int log = DOS_CREATE("LOG");
    ASSERT_GE(log, 0);
    ASSERT_EQ(DOS_WRITE(log, "title\n", 6), 6);
    WRITE_FILE("other", "other");
    int read = DOS_OPEN("log", DOS_READ_ONLY), other = DOS_OPEN("OTHER", DOS_READ_ONLY);
    PARTS early, kept;
    ASSERT_TRUE(DOS_SCAN_BEHIND(read, 32768, TAKE, early.contexts, 4));
    ASSERT_TRUE(DOS_SCAN_BEHIND(other, 32768, TAKE, kept.contexts, 4));
    ASSERT_EQ(DOS_WRITE(log, "line\n", 5), 5);
    EXPECT_EQ(DOS_SCAN_RESULT(read), 1);
    TAKEN again;
    EXPECT_EQ(DOS_SCAN(read, 32768, false, TAKE, &again), 0);
    EXPECT_EQ(again.total, SCANNED("LOG").total) << "the whole file, title and line";
    EXPECT_EQ(DOS_SCAN_RESULT(other), 0);
    EXPECT_EQ(kept.total(), SCANNED("other").total);
    EXPECT_EQ(DOS_SCAN_RESULT(other), -1) << "collected once";
    for (int h : {log, read, other})
        DOS_CLOSE(h);
}

// The readers read at offsets: the handle's own position stays at the file's start, where
// DOS_READ and DOS_SCAN go on from after the scan is collected (on Windows the system moves a
// synchronous handle's position with every read at an offset, and the layer puts it back).
TEST_F(Readers, TheHandleStaysAtTheStartOfTheFile) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    for (size_t size : {size_t(70000), size_t((9 << 20) + 3)}) {
        const std::string bytes = PATTERN_BYTES(size, 9);
        WRITE_FILE("file", bytes);
        int h = DOS_OPEN("file", DOS_READ_ONLY);
        PARTS parts;
        ASSERT_TRUE(DOS_SCAN_BEHIND(h, 32768, TAKE, parts.contexts, 4));
        EXPECT_EQ(DOS_SCAN_RESULT(h), 0);
        char first[16];
        EXPECT_EQ(DOS_READ(h, first, sizeof first), long(sizeof first)) << size;
        EXPECT_EQ(std::string(first, sizeof first), bytes.substr(0, sizeof first)) << size;
        TAKEN rest;
        EXPECT_EQ(DOS_SCAN(h, 32768, false, TAKE, &rest), 0);
        EXPECT_EQ(rest.pieces, long((size - sizeof first + 32767) / 32768)) << size;
        DOS_CLOSE(h);
    }
}

// The one reader holds the first file, which is its alone: while this thread waits for it, it
// reads every other job itself, in turn, rather than sleep with jobs waiting; then the reader
// goes on.
TEST_F(Readers, TheProgramsThreadTakesTheJobsBackRatherThanWait) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    if (SEAM_READERS() != 1)
        GTEST_SKIP() << "DOS_FAULTS set from outside";
    WRITE_FILE("stalled", PATTERN_BYTES(100000, 5));
    std::vector<std::string> names = {"stalled"};
    for (int i = 0; i < 9; i++) {
        names.push_back("g" + std::to_string(i));
        WRITE_FILE(names.back(), PATTERN_BYTES(50000 + 1000 * static_cast<size_t>(i), 6));
    }
    std::vector<int> handles;
    std::vector<PARTS> taken(names.size());
    for (size_t i = 0; i < names.size(); i++) {
        handles.push_back(DOS_OPEN(names[i].c_str(), DOS_READ_ONLY));
        ASSERT_TRUE(DOS_SCAN_BEHIND(handles[i], 32768, TAKE, taken[i].contexts, 4));
    }
    EXPECT_EQ(DOS_SCAN_RESULT(handles[0]), 0);
    EXPECT_NE(taken[0].part[0].on, std::this_thread::get_id()) << "the reader's alone";
    for (size_t i = 1; i < names.size(); i++) {
        EXPECT_EQ(taken[i].part[0].on, std::this_thread::get_id()) << names[i];
        EXPECT_EQ(DOS_SCAN_RESULT(handles[i]), 0);
        EXPECT_EQ(taken[i].total(), SCANNED(names[i]).total);
    }
    EXPECT_EQ(taken[0].total(), SCANNED("stalled").total);
    for (int h : handles)
        DOS_CLOSE(h);
}

// A handle closed with its jobs pending waits for them: when DOS_CLOSE returns, nothing more
// is given to the file's contexts, though its number goes to the next file at once.
TEST_F(Readers, ACloseWaitsForTheHandlesJobs) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    WRITE_FILE("stalled", PATTERN_BYTES((9 << 20) + 1, 7));
    WRITE_FILE("next", PATTERN_BYTES(70000, 8));
    int h = DOS_OPEN("stalled", DOS_READ_ONLY);
    PARTS pending;
    ASSERT_TRUE(DOS_SCAN_BEHIND(h, 32768, TAKE, pending.contexts, 4));
    EXPECT_EQ(DOS_CLOSE(h), 0);
    PARTS seen = pending;
    int again = DOS_OPEN("next", DOS_READ_ONLY);
    EXPECT_EQ(again, h) << "the number is free at once";
    PARTS next;
    ASSERT_TRUE(DOS_SCAN_BEHIND(again, 32768, TAKE, next.contexts, 4));
    EXPECT_EQ(DOS_SCAN_RESULT(again), 0);
    EXPECT_EQ(next.total(), SCANNED("next").total);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(pending.part[k].pieces, seen.part[k].pieces) << "part " << k;
        EXPECT_EQ(pending.part[k].total, seen.part[k].total) << "part " << k;
    }
    DOS_CLOSE(again);
}

} // namespace
