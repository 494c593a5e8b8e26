// The readers of the test build of the layer: as many as the faults set, whatever the
// processors (one on a one-CPU runner, under the thread sanitizer too), and "stall" to hold a
// reader so that which thread reads what follows a rule, not the timing.
#include "dos.h"
#include "seam.h"
#ifdef _WIN32
#include "win32/scratch.h"
#include <io.h>
#include <share.h>
#else
#include "harness.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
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

// One reader, before anything of the layer runs; files named "stalled" (and the "stalled..."
// ones below, with a fault of their reads each) are the reader's alone, held until this
// thread waits for them.
__attribute__((constructor(101))) void SET_READERS() {
    const char *faults =
        "readers:1,stall:stalled,stall:stalledread,read:stalledread:40000,stall:stalledpart,"
        "part:stalledpart:1000,stall:stalledswap,stall:stalledlisted";
#ifdef _WIN32
    if (getenv("DOS_FAULTS") == nullptr)
        _putenv_s("DOS_FAULTS", faults);
#else
    setenv("DOS_FAULTS", faults, 0);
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

// Files handed over by name.

// The date words of a file that DOS_SETFTIME has just given them.
void DATE_WORDS(const std::string &name, uint16_t *time, uint16_t *date) {
    int h = DOS_OPEN(name.c_str(), DOS_READ_WRITE);
    ASSERT_GE(h, 0) << name;
    *time = (10 << 11) | (20 << 5) | 15;
    *date = (30 << 9) | (6 << 5) | 12;
    ASSERT_EQ(DOS_SETFTIME(h, *time, *date), 0);
    DOS_CLOSE(h);
}

// Files handed over by name, more than may wait at once, are opened and scanned by whichever
// thread takes them as DOS_SCAN scans them; the reader closes a file opened for writing whose
// date is already the one given, and keeps every other open for the program's thread, in the
// mode asked.
TEST_F(Readers, FilesHandedOverByNameAreOpenedScannedAndClosedWhereNothingNeedsThem) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    const size_t sizes[] = {0, 1, 32768, 32769, 100000, 262145};
    uint16_t time = 0, date = 0;
    std::vector<std::string> names;
    for (int i = 0; i < 140; i++) {
        names.push_back("o" + std::to_string(i));
        WRITE_FILE(names.back(), PATTERN_BYTES(sizes[i % 6], static_cast<uint32_t>(i)));
        DATE_WORDS(names.back(), &time, &date);
    }
    // Every third a date it does not have; every fifth only read, and so kept whatever it is.
    auto mode = [](size_t i) { return i % 5 == 0 ? DOS_READ_ONLY : DOS_READ_WRITE; };
    auto right = [](size_t i) { return i % 3 != 0; };
    std::vector<long> tickets(names.size());
    std::vector<TAKEN> taken(names.size());
    size_t handed = 0;
    for (size_t collected = 0; collected < names.size(); collected++) {
        for (; handed < names.size() && handed - collected < size_t(DOS_BEHIND_DEPTH()); handed++) {
            tickets[handed] =
                DOS_OPEN_SCAN_BEHIND(names[handed].c_str(), mode(handed), time,
                                     right(handed) ? date : date + 1, 32768, TAKE, &taken[handed]);
            ASSERT_GE(tickets[handed], 0) << names[handed];
        }
        int h = -2;
        const std::string &name = names[collected];
        EXPECT_EQ(DOS_OPEN_SCAN_RESULT(tickets[collected], &h), 0) << name;
        TAKEN alone = SCANNED(name);
        EXPECT_EQ(taken[collected].total, alone.total) << name;
        EXPECT_EQ(taken[collected].pieces, alone.pieces) << name;
        if (mode(collected) == DOS_READ_WRITE && right(collected)) {
            EXPECT_EQ(h, -1) << name << ": closed by the reader";
            continue;
        }
        ASSERT_GE(h, 0) << name << ": kept open";
        uint16_t has_time = 0, has_date = 0;
        EXPECT_EQ(DOS_GETFTIME(h, &has_time, &has_date), 0);
        EXPECT_EQ(has_date, date) << name;
        EXPECT_EQ(DOS_FILESIZE(h), static_cast<long long>(sizes[collected % 6])) << name;
        DOS_CLOSE(h);
    }
}

// A file handed over by name for writing (with the date words given), taken back and read by
// this thread while the reader holds "stalled": its ticket, not yet collected.
long TAKEN_BACK(const char *name, uint16_t time, uint16_t date, TAKEN *taken) {
    WRITE_FILE("stalled", PATTERN_BYTES(3000, 14));
    TAKEN held;
    long ticket = DOS_OPEN_SCAN_BEHIND(name, DOS_READ_WRITE, time, date, 32768, TAKE, taken);
    long stalled = DOS_OPEN_SCAN_BEHIND("stalled", DOS_READ_ONLY, 0, 0, 32768, TAKE, &held);
    EXPECT_GE(stalled, 0);
    if (ticket < 0 || stalled < 0)
        return -1;
    int h = -2;
    EXPECT_EQ(DOS_OPEN_SCAN_RESULT(stalled, &h), 0);
    DOS_CLOSE(h);
    EXPECT_EQ(taken->on, std::this_thread::get_id()) << name << ": taken back";
    return ticket;
}

// A file closed as already dated whose date this run has set since (a name listed twice, its
// records' dates differing) is opened again at its turn, so that its date is set there too.
TEST_F(Readers, AFileDatedSinceItWasClosedAsDatedIsOpenedAgain) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    if (SEAM_READERS() != 1)
        GTEST_SKIP() << "DOS_FAULTS set from outside";
    WRITE_FILE("twice", PATTERN_BYTES(3000, 13));
    uint16_t time = 0, date = 0;
    DATE_WORDS("twice", &time, &date);
    // This thread reads it and, its date the one given, closes it.
    TAKEN first;
    long twice = TAKEN_BACK("twice", time, date, &first);
    ASSERT_GE(twice, 0);
    int h = -2;
    int other = DOS_OPEN("twice", DOS_READ_WRITE);
    ASSERT_GE(other, 0);
    ASSERT_EQ(DOS_SETFTIME(other, time, static_cast<uint16_t>(date + 1)), 0);
    DOS_CLOSE(other);
    EXPECT_EQ(DOS_OPEN_SCAN_RESULT(twice, &h), 2);
    EXPECT_EQ(h, -1);
}

#ifndef _WIN32
// Asked for writing where the handle can be opened again, a reader opens for reading: a file
// whose date is wrong is given as a handle for reading, and its date is set through the
// handle opened again for writing, with that open's own refusals (the file made read-only
// since the reader opened it is refused, as its turn's open would refuse it).
TEST_F(Readers, AFileAskedForWritingIsReadThroughAHandleForReading) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    if (SEAM_READERS() != 1)
        GTEST_SKIP() << "DOS_FAULTS set from outside";
    if (!DOS_CAN_REOPEN())
        GTEST_SKIP() << "handles are not opened again here";
    uint16_t time = 0, date = 0;
    for (bool read_only : {false, true}) {
        WRITE_FILE("undated", PATTERN_BYTES(3000, 21));
        DATE_WORDS("undated", &time, &date);
        TAKEN taken;
        uint16_t wanted = static_cast<uint16_t>(date - 1);
        long ticket =
            DOS_OPEN_SCAN_BEHIND("undated", DOS_READ_WRITE, time, wanted, 32768, TAKE, &taken);
        ASSERT_GE(ticket, 0);
        int h = -2;
        EXPECT_EQ(DOS_OPEN_SCAN_RESULT(ticket, &h), 0);
        ASSERT_GE(h, 0) << "its date is wrong: the handle is kept";
        EXPECT_EQ(taken.total, SCANNED("undated").total);
        EXPECT_EQ(DOS_WRITE(h, "x", 1), -1) << "a handle for reading";
        if (read_only) {
            ASSERT_EQ(chmod("undated", 0444), 0);
        }
        int writable = DOS_REOPEN(h, DOS_READ_WRITE);
        if (read_only) {
            EXPECT_EQ(writable, -1);
            EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_ACCESS_DENIED);
        } else {
            ASSERT_GE(writable, 0);
            EXPECT_EQ(DOS_SETFTIME(writable, time, wanted), 0);
            EXPECT_TRUE(DOS_HAS_FTIME(writable, time, wanted));
            DOS_CLOSE(writable);
        }
        DOS_CLOSE(h);
        chmod("undated", 0644);
        unlink("undated");
    }
}

// Files read ahead and held open (their dates wrong) give their descriptors back to an open
// that finds none left, kept directories closed already: the handle of the file at its turn
// is opened again for writing, and the files given back are opened again at theirs.
TEST_F(Readers, FilesHeldAheadGiveTheirDescriptorsBackToAnOpenThatFindsNone) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    if (SEAM_READERS() != 1)
        GTEST_SKIP() << "DOS_FAULTS set from outside";
    if (!DOS_CAN_REOPEN())
        GTEST_SKIP() << "handles are not opened again here";
    std::vector<std::string> names = {"stalled"};
    for (int i = 0; i < 6; i++)
        names.push_back("held" + std::to_string(i));
    uint16_t time = 0, date = 0;
    for (const std::string &name : names)
        WRITE_FILE(name, PATTERN_BYTES(3000, 23));
    DATE_WORDS("stalled", &time, &date);
    uint16_t wanted = static_cast<uint16_t>(date - 1);
    std::vector<TAKEN> taken(names.size());
    std::vector<long> tickets;
    for (size_t i = 0; i < names.size(); i++)
        tickets.push_back(DOS_OPEN_SCAN_BEHIND(names[i].c_str(), DOS_READ_WRITE, time, wanted,
                                               32768, TAKE, &taken[i]));
    for (long t : tickets)
        ASSERT_GE(t, 0);
    // While the reader holds "stalled", this thread reads the others and keeps them open.
    int h = -2;
    EXPECT_EQ(DOS_OPEN_SCAN_RESULT(tickets[0], &h), 0);
    ASSERT_GE(h, 0);
    // No descriptor left: the first open closes the kept directory, the second takes those
    // of the files held ahead.
    struct rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    int free_fd = dup(0);
    ASSERT_GE(free_fd, 0);
    close(free_fd);
    struct rlimit now = was;
    now.rlim_cur = static_cast<rlim_t>(free_fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &now), 0);
    int first = DOS_REOPEN(h, DOS_READ_WRITE);
    int second = DOS_REOPEN(h, DOS_READ_WRITE);
    int error = errno;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0) << strerror(error);
    DOS_CLOSE(first);
    DOS_CLOSE(second);
    DOS_CLOSE(h);
    // Given back, each is opened again at its turn, with nothing of the first read kept. One
    // the reader read (it may start late and take a few with "stalled") may be held in a
    // descriptor table of the reader's own, which holds none of this thread's: kept then.
    for (size_t i = 1; i < names.size(); i++) {
        bool here = taken[i].on == std::this_thread::get_id();
        int read = DOS_OPEN_SCAN_RESULT(tickets[i], &h);
        if (!here && read == 0) {
            EXPECT_GE(h, 0) << names[i];
            EXPECT_EQ(taken[i].pieces, 1) << names[i];
            DOS_CLOSE(h);
            continue;
        }
        EXPECT_EQ(read, 2) << names[i];
        EXPECT_EQ(h, -1) << names[i];
    }
}

#endif

// A reader takes a few files by name at once, the stalled one first (more than a batch are
// handed over, so that it is woken): those it has taken and not begun, as those it has not
// taken, this thread takes back when it needs them, rather than wait behind the stalled one.
// Each file is read once, whatever the order they are collected in and whatever the reader
// had taken when this thread came to them; the stalled one by the reader.
TEST_F(Readers, FilesTakenAndNotBegunAreTakenBackAndReadOnce) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    if (SEAM_READERS() != 1)
        GTEST_SKIP() << "DOS_FAULTS set from outside";
    WRITE_FILE("stalled", PATTERN_BYTES(3000, 18));
    std::vector<std::string> names = {"stalled"};
    for (int i = 0; i < 11; i++) {
        names.push_back("t" + std::to_string(i));
        WRITE_FILE(names.back(), PATTERN_BYTES(2000 + 7000 * static_cast<size_t>(i), 19));
    }
    struct CASE {
        const char *what;
        std::vector<size_t> order; // of the files after the stalled one, collected first
    };
    const CASE cases[] = {
        {"in turn", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"from the back", {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"the reader's batch last", {4, 5, 6, 7, 8, 9, 10, 11, 3, 2, 1}},
    };
    for (const CASE &c : cases) {
        std::vector<long> tickets;
        std::vector<TAKEN> taken(names.size());
        for (size_t i = 0; i < names.size(); i++) {
            tickets.push_back(DOS_OPEN_SCAN_BEHIND(names[i].c_str(), DOS_READ_ONLY, 0, 0, 32768,
                                                   TAKE, &taken[i]));
            ASSERT_GE(tickets.back(), 0) << c.what << ": " << names[i];
        }
        for (size_t i : c.order) {
            int h = -2;
            EXPECT_EQ(DOS_OPEN_SCAN_RESULT(tickets[i], &h), 0) << c.what << ": " << names[i];
            ASSERT_GE(h, 0) << c.what << ": " << names[i];
            DOS_CLOSE(h);
            EXPECT_EQ(taken[i].on, std::this_thread::get_id()) << c.what << ": " << names[i];
            TAKEN alone = SCANNED(names[i]);
            EXPECT_EQ(taken[i].pieces, alone.pieces) << c.what << ": " << names[i] << ", once";
            EXPECT_EQ(taken[i].total, alone.total) << c.what << ": " << names[i];
        }
        int h = -2;
        EXPECT_EQ(DOS_OPEN_SCAN_RESULT(tickets[0], &h), 0) << c.what;
        ASSERT_GE(h, 0) << c.what;
        DOS_CLOSE(h);
        EXPECT_NE(taken[0].on, std::this_thread::get_id()) << c.what << ": the reader's alone";
        EXPECT_EQ(taken[0].total, SCANNED("stalled").total) << c.what;
    }
}

// A file kept open by a reader (its date not to be weighed there: a check with the status
// line, say) whose date this run sets through another handle before its turn (a name listed
// twice, its records' dates differing): at its turn its date is set to its own record's,
// though that is the date the reader's fstat saw: the handle must not be taken as dated
// already.
TEST_F(Readers, AFileKeptOpenAndDatedSinceIsDatedAtItsTurn) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    if (SEAM_READERS() != 1)
        GTEST_SKIP() << "DOS_FAULTS set from outside";
    WRITE_FILE("twice", PATTERN_BYTES(3000, 18));
    uint16_t time = 0, date = 0;
    DATE_WORDS("twice", &time, &date);
    // This thread reads it and keeps it open (no date given).
    TAKEN second;
    long twice = TAKEN_BACK("twice", 0, 0, &second);
    ASSERT_GE(twice, 0);
    int h = -2;
    // The first record's turn: another date.
    int first = DOS_OPEN("twice", DOS_READ_WRITE);
    ASSERT_GE(first, 0);
    ASSERT_EQ(DOS_SETFTIME(first, time, static_cast<uint16_t>(date + 1)), 0);
    DOS_CLOSE(first);
    // The second record's turn: its date, the one the file had when the reader opened it.
    EXPECT_EQ(DOS_OPEN_SCAN_RESULT(twice, &h), 0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(DOS_SETFTIME(h, time, date), 0);
    uint16_t has_time = 0, has_date = 0;
    EXPECT_EQ(DOS_GETFTIME(h, &has_time, &has_date), 0);
    EXPECT_EQ(has_date, date) << "the second record's date";
    DOS_CLOSE(h);
}

#ifndef _WIN32
// A kept directory given up while a file in it waits for a reader (the process out of
// descriptors, say) is never opened in afterwards: its number may be another directory's by
// then, where an entry of the same name is another file. Listed, the file is not looked at,
// so only the directory's number tells the reader where it is.
TEST_F(Readers, AFileWhoseDirectoryIsGivenUpIsNotOpenedInAnother) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    if (SEAM_READERS() != 1)
        GTEST_SKIP() << "DOS_FAULTS set from outside";
    MAKE_DIRS("d");
    MAKE_DIRS("e");
    WRITE_FILE("d/real", "real");
    WRITE_FILE("d/stalled", PATTERN_BYTES(3000, 20));
    WRITE_FILE("e/stalled", PATTERN_BYTES(3000, 21));
    for (int i = 0; i < 8; i++) // d listed: "stalled" handed over on its listing's word
        DOS_CLOSE(DOS_OPEN("D\\REAL", DOS_READ_ONLY));
    TAKEN taken;
    long ticket = DOS_OPEN_SCAN_BEHIND("D\\STALLED", DOS_READ_ONLY, 0, 0, 32768, TAKE, &taken);
    ASSERT_GE(ticket, 0);
    // No descriptor left: the way to e takes d's, given up for it.
    std::vector<int> taken_up;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken_up.push_back(fd);
    int other = DOS_OPEN("E\\STALLED", DOS_READ_ONLY);
    for (int fd : taken_up)
        close(fd);
    if (other >= 0)
        DOS_CLOSE(other);
    int h = -2;
    int read = DOS_OPEN_SCAN_RESULT(ticket, &h);
    if (h >= 0)
        DOS_CLOSE(h);
    EXPECT_NE(taken.total, SCANNED("e/stalled").total) << "another directory's file";
    if (read == 0) {
        EXPECT_EQ(taken.total, SCANNED("d/stalled").total) << "read before d was given up";
    } else {
        EXPECT_EQ(read, 2);
        EXPECT_EQ(taken.pieces, 0) << "left to its turn";
    }
}

#endif

// The seam's faults keyed by name reach a reader's own reads: a read that fails part-way
// gives the pieces before it and the handle for the program's thread, reads served in parts
// add up to the whole file.
TEST_F(Readers, FaultsOfAFileReachTheReaderThatOpensIt) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    if (SEAM_READERS() != 1)
        GTEST_SKIP() << "DOS_FAULTS set from outside";
    WRITE_FILE("stalledread", PATTERN_BYTES(100000, 9));
    WRITE_FILE("stalledpart", PATTERN_BYTES(70001, 10));
    TAKEN failed, parted;
    long read = DOS_OPEN_SCAN_BEHIND("STALLEDREAD", DOS_READ_ONLY, 0, 0, 32768, TAKE, &failed);
    long part = DOS_OPEN_SCAN_BEHIND("stalledPart", DOS_READ_ONLY, 0, 0, 32768, TAKE, &parted);
    ASSERT_GE(read, 0);
    ASSERT_GE(part, 0);
    int h = -2;
    EXPECT_EQ(DOS_OPEN_SCAN_RESULT(read, &h), -1);
    EXPECT_NE(DOS_EXTENDED_ERROR(), 0);
    EXPECT_EQ(failed.pieces, 1) << "the piece before the failing read";
    EXPECT_NE(failed.on, std::this_thread::get_id()) << "the reader's alone";
    ASSERT_GE(h, 0);
    DOS_CLOSE(h);
    EXPECT_EQ(DOS_OPEN_SCAN_RESULT(part, &h), 0);
    EXPECT_NE(parted.on, std::this_thread::get_id());
    EXPECT_EQ(parted.total, SCANNED("stalledpart").total);
    EXPECT_EQ(parted.pieces, 3);
    DOS_CLOSE(h);
}

#ifndef _WIN32
// An entry swapped between the look and the reader's open (for a FIFO, a link, another file)
// is not read: the file is left to be opened at its turn, where the program's thread's open
// refuses what is not a regular file as always. The reader holds the file until this thread
// waits for it, so the swap comes first.
TEST_F(Readers, AnEntrySwappedAfterTheLookIsLeftToItsTurn) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    if (SEAM_READERS() != 1)
        GTEST_SKIP() << "DOS_FAULTS set from outside";
    WRITE_FILE("target", PATTERN_BYTES(5000, 11));
    for (const std::string swap : {"fifo", "link", "file"}) {
        WRITE_FILE("stalledswap", PATTERN_BYTES(3000, 12));
        TAKEN taken;
        long ticket = DOS_OPEN_SCAN_BEHIND("stalledswap", DOS_READ_ONLY, 0, 0, 32768, TAKE, &taken);
        ASSERT_GE(ticket, 0) << swap;
        ASSERT_EQ(rename("stalledswap", "old"), 0); // its number not given to the new one
        if (swap == "fifo")
            ASSERT_EQ(mkfifo("stalledswap", 0600), 0);
        else if (swap == "link")
            ASSERT_EQ(symlink("target", "stalledswap"), 0);
        else
            WRITE_FILE("stalledswap", PATTERN_BYTES(3000, 12)); // the same bytes, another file
        int h = -2;
        EXPECT_EQ(DOS_OPEN_SCAN_RESULT(ticket, &h), 2) << swap;
        EXPECT_EQ(h, -1) << swap;
        EXPECT_EQ(taken.pieces, 0) << swap << ": nothing read";
        int turn = DOS_OPEN("stalledswap", DOS_READ_ONLY);
        EXPECT_EQ(turn == -1, swap == "fifo") << swap << ": the turn's open as ever";
        if (turn != -1)
            DOS_CLOSE(turn);
        unlink("stalledswap");
        unlink("old");
    }
}

// An entry its directory's listing shows as a regular file is handed over with no look: the
// reader's own open and fstat are all that tell what it is. Swapped after the listing and
// before that open (for a FIFO, a link, a directory, a read-only file asked for writing, a
// file too large to be one job) it is not read, and its turn opens it, or refuses it with the
// message, as a look does; another regular file there is read, as the turn's open would.
TEST_F(Readers, AListedEntrySwappedBeforeTheReadersOpenIsLeftToItsTurn) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    if (SEAM_READERS() != 1)
        GTEST_SKIP() << "DOS_FAULTS set from outside";
    WRITE_FILE("target", PATTERN_BYTES(5000, 15));
    WRITE_FILE("stalledlisted", PATTERN_BYTES(3000, 16));
    ASSERT_EQ(mkfifo("afifo", 0600), 0);
    ASSERT_EQ(mkdir("adir", 0700), 0);
    // What a look refuses, for the messages to compare with.
    EXPECT_EQ(DOS_OPEN("afifo", DOS_READ_ONLY), -1);
    const std::string fifo_error = DOS_ERROR_TEXT();
    EXPECT_EQ(DOS_OPEN("adir", DOS_READ_ONLY), -1);
    const std::string dir_error = DOS_ERROR_TEXT();
    WRITE_FILE("ro", "ro");
    ASSERT_EQ(chmod("ro", 0444), 0);
    EXPECT_EQ(DOS_OPEN("ro", DOS_READ_WRITE), -1);
    const std::string ro_error = DOS_ERROR_TEXT();
    // Enough names looked up in the directory to have it listed, "stalledlisted" a file.
    for (int i = 0; i < 8; i++)
        DOS_CLOSE(DOS_OPEN("target", DOS_READ_ONLY));
    struct CASE {
        const char *swap;
        int mode;
        const std::string *refused; // the turn's message; nullptr: the turn opens it
        int result;                 // of the hand-over
    };
    const CASE cases[] = {
        {"fifo", DOS_READ_ONLY, &fifo_error, 2},     {"fifo", DOS_READ_WRITE, &fifo_error, 2},
        {"link", DOS_READ_ONLY, nullptr, 2},         {"dir", DOS_READ_ONLY, &dir_error, 2},
        {"read-only", DOS_READ_WRITE, &ro_error, 2}, {"read-only", DOS_READ_ONLY, nullptr, 0},
        {"large", DOS_READ_ONLY, nullptr, 2},        {"file", DOS_READ_WRITE, nullptr, 0},
    };
    for (const CASE &c : cases) {
        const std::string what = std::string(c.swap) + (c.mode == DOS_READ_ONLY ? " r" : " rw");
        TAKEN taken;
        long ticket = DOS_OPEN_SCAN_BEHIND("stalledlisted", c.mode, 0, 0, 32768, TAKE, &taken);
        ASSERT_GE(ticket, 0) << what;
        ASSERT_EQ(rename("stalledlisted", "old"), 0);
        const std::string swap = c.swap;
        if (swap == "fifo")
            ASSERT_EQ(mkfifo("stalledlisted", 0600), 0);
        else if (swap == "link")
            ASSERT_EQ(symlink("target", "stalledlisted"), 0);
        else if (swap == "dir")
            ASSERT_EQ(mkdir("stalledlisted", 0700), 0);
        else
            WRITE_FILE("stalledlisted", PATTERN_BYTES(swap == "file" ? 7000 : 3000, 17));
        if (swap == "read-only") {
            ASSERT_EQ(chmod("stalledlisted", 0444), 0);
        }
        if (swap == "large") {
            ASSERT_EQ(truncate("stalledlisted", 8 << 20), 0); // sparse: nothing written
        }
        int h = -2;
        EXPECT_EQ(DOS_OPEN_SCAN_RESULT(ticket, &h), c.result) << what;
        if (c.result == 0) {
            ASSERT_GE(h, 0) << what << ": kept open, its date not asked for";
            DOS_CLOSE(h);
            EXPECT_EQ(taken.total, SCANNED("stalledlisted").total) << what;
        } else {
            EXPECT_EQ(h, -1) << what;
            EXPECT_EQ(taken.pieces, 0) << what << ": nothing read";
            int turn = DOS_OPEN("stalledlisted", c.mode);
            EXPECT_EQ(turn == -1, c.refused != nullptr) << what << ": the turn's open as a look's";
            if (c.refused != nullptr) {
                EXPECT_EQ(DOS_ERROR_TEXT(), *c.refused) << what;
            }
            if (turn != -1)
                DOS_CLOSE(turn);
        }
        if (swap == "dir")
            rmdir("stalledlisted");
        else
            unlink("stalledlisted");
        ASSERT_EQ(rename("old", "stalledlisted"), 0); // a file again, as listed
    }
}

#else
// A directory left while a file in it waits for a reader is never opened in afterwards: the
// handle the job holds may stand for another directory by then, where an entry of the same
// name is another file.
TEST_F(Readers, AFileWhoseDirectoryIsLeftIsNotOpenedInAnother) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    if (SEAM_READERS() != 1)
        GTEST_SKIP() << "DOS_FAULTS set from outside";
    std::filesystem::create_directory("d");
    std::filesystem::create_directory("e");
    WRITE_FILE("d/stalled", PATTERN_BYTES(3000, 20));
    WRITE_FILE("e/stalled", PATTERN_BYTES(3000, 21));
    ASSERT_EQ(DOS_CHDIR("D"), 0);
    TAKEN taken;
    long ticket = DOS_OPEN_SCAN_BEHIND("STALLED", DOS_READ_ONLY, 0, 0, 32768, TAKE, &taken);
    ASSERT_GE(ticket, 0);
    ASSERT_EQ(DOS_CHDIR(".."), 0);
    ASSERT_EQ(DOS_CHDIR("E"), 0);
    int h = -2;
    int read = DOS_OPEN_SCAN_RESULT(ticket, &h);
    if (h >= 0)
        DOS_CLOSE(h);
    TAKEN other = SCANNED("stalled");
    ASSERT_EQ(DOS_CHDIR(".."), 0);
    EXPECT_NE(taken.total, other.total) << "another directory's file";
    if (read == 0) {
        EXPECT_EQ(taken.total, SCANNED("d/stalled").total) << "read before d was left";
    } else {
        EXPECT_EQ(read, 2);
        EXPECT_EQ(taken.pieces, 0) << "left to its turn";
    }
}

// An entry changed between the hand-over and the reader's open (for a directory, a read-only
// file asked for writing, a file too large to be one job, a file another holds open sharing
// nothing) is not read: its turn opens it, or refuses it with its own reason, as always;
// another file there is read, as the turn's open would read it.
TEST_F(Readers, AnEntryChangedBeforeTheReadersOpenIsLeftToItsTurn) {
    ASSERT_GT(DOS_BEHIND_DEPTH(), 0);
    if (SEAM_READERS() != 1)
        GTEST_SKIP() << "DOS_FAULTS set from outside";
    struct CASE {
        const char *swap;
        int mode;
        int result;  // of the hand-over
        int refused; // the turn's error; 0: the turn opens it
    };
    const CASE cases[] = {
        {"dir", DOS_READ_ONLY, 2, DOS_E_ACCESS_DENIED},
        {"read-only", DOS_READ_WRITE, 2, DOS_E_ACCESS_DENIED},
        {"read-only", DOS_READ_ONLY, 0, 0},
        {"large", DOS_READ_ONLY, 2, 0},
        {"busy", DOS_READ_ONLY, 2, DOS_E_SHARING},
        {"file", DOS_READ_WRITE, 0, 0},
    };
    for (const CASE &c : cases) {
        const std::string what = std::string(c.swap) + (c.mode == DOS_READ_ONLY ? " r" : " rw");
        WRITE_FILE("stalledswap", PATTERN_BYTES(3000, 16));
        TAKEN taken;
        long ticket = DOS_OPEN_SCAN_BEHIND("stalledswap", c.mode, 0, 0, 32768, TAKE, &taken);
        ASSERT_GE(ticket, 0) << what;
        std::filesystem::rename("stalledswap", "old");
        const std::string swap = c.swap;
        int busy = -1;
        if (swap == "dir") {
            ASSERT_TRUE(std::filesystem::create_directory("stalledswap")) << what;
        } else {
            WRITE_FILE("stalledswap", PATTERN_BYTES(swap == "file" ? 7000 : 3000, 17));
        }
        if (swap == "read-only") {
            ASSERT_EQ(_chmod("stalledswap", _S_IREAD), 0) << what;
        }
        if (swap == "large")
            std::filesystem::resize_file("stalledswap", 8 << 20);
        if (swap == "busy") {
            busy = _sopen("stalledswap", _O_RDONLY | _O_BINARY, _SH_DENYRW); // sharing nothing
            ASSERT_GE(busy, 0) << what;
        }
        int h = -2;
        EXPECT_EQ(DOS_OPEN_SCAN_RESULT(ticket, &h), c.result) << what;
        if (c.result == 0) {
            ASSERT_GE(h, 0) << what << ": kept open, its date not asked for";
            DOS_CLOSE(h);
            EXPECT_EQ(taken.total, SCANNED("stalledswap").total) << what;
        } else {
            EXPECT_EQ(h, -1) << what;
            EXPECT_EQ(taken.pieces, 0) << what << ": nothing read";
            int turn = DOS_OPEN("stalledswap", c.mode);
            EXPECT_EQ(turn == -1, c.refused != 0) << what << ": the turn's open as ever";
            if (c.refused != 0) {
                EXPECT_EQ(DOS_EXTENDED_ERROR(), c.refused) << what;
            }
            if (turn != -1)
                DOS_CLOSE(turn);
        }
        if (busy >= 0)
            _close(busy);
        if (swap != "dir")
            _chmod("stalledswap", _S_IREAD | _S_IWRITE);
        std::filesystem::remove("stalledswap");
        std::filesystem::remove("old");
    }
}
#endif

} // namespace
