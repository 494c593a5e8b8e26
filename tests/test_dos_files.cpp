// The file side of the DOS layer: names, open modes, reads and DOS dates on POSIX.
#include "dos.h"
#include "harness.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class InDir : public IN_SCRATCH {};

using Names = InDir;

TEST_F(Names, BackslashesAndCaseResolveAsOnDos) {
    MAKE_DIRS("data/Sub");
    WRITE_FILE("data/Sub/sounds.dat", "sounds");
    WRITE_FILE("Main.Exe", "main");
    EXPECT_EQ(DOS_CONTENTS("DATA\\SUB\\SOUNDS.DAT"), "sounds");
    EXPECT_EQ(DOS_CONTENTS("data/sub\\Sounds.dat"), "sounds");
    EXPECT_EQ(DOS_CONTENTS("MAIN.EXE"), "main");
    EXPECT_EQ(DOS_CONTENTS(".\\main.exe"), "main");
}

TEST_F(Names, ExactMatchWinsElseFirstInByteOrder) {
    std::string why = UNFIT_NAMES(dir.path, {"readme.txt", "README.TXT", "ReadMe.txt"});
    if (!why.empty())
        GTEST_SKIP() << why;
    WRITE_FILE("readme.txt", "lower");
    WRITE_FILE("README.TXT", "upper");
    WRITE_FILE("ReadMe.txt", "mixed");
    EXPECT_EQ(DOS_CONTENTS("readme.txt"), "lower");
    EXPECT_EQ(DOS_CONTENTS("ReadMe.txt"), "mixed");
    EXPECT_EQ(DOS_CONTENTS("README.txt"), "upper") << "\"README.TXT\" sorts first of the three";
}

TEST_F(Names, OutsideTheDirectoryNothingOpens) {
    MAKE_DIRS("inner");
    WRITE_FILE("top.dat", "top");
    ASSERT_TRUE(GO_INTO("inner"));
    for (const char *name : {"..\\top.dat", "../top.dat", "/etc/passwd", "\\etc\\passwd",
                             "C:\\TOP.DAT", "", ".", "inner\\..\\..\\top.dat"})
        EXPECT_EQ(DOS_OPEN(name, DOS_READ_ONLY), -1) << name;
    ASSERT_TRUE(GO_INTO(".."));
}

TEST_F(Names, CreateReusesAnEntryOrSpellsTheNameAsGiven) {
    WRITE_FILE("FILEVET.LOG", "old contents");
    int h = DOS_CREATE("filevet.log");
    ASSERT_GE(h, 0);
    DOS_CLOSE(h);
    EXPECT_EQ(READ_FILE("FILEVET.LOG"), "") << "the present file is emptied";
    EXPECT_EQ(TREE("."), "FILEVET.LOG ") << "no other entry is made";
    h = DOS_CREATE("filevet.dat");
    ASSERT_GE(h, 0);
    EXPECT_EQ(DOS_WRITE(h, "x", 1), 1);
    DOS_CLOSE(h);
    EXPECT_EQ(READ_FILE("filevet.dat"), "x");
    EXPECT_EQ(DOS_CONTENTS("FILEVET.DAT"), "x") << "a file made in this run is found again";
}

using Modes = InDir;

// Each in a directory of this user only, and in one that others may write (where an entry is
// opened so that nothing swapped in for it can be).
const struct {
    const char *what;
    mode_t mode;
} KINDS_OF_DIRECTORY[] = {{"private", 0700}, {"shared", 01777}};

TEST_F(Modes, ReadOnlyFilesRefuseWritingEvenForRoot) {
    for (const auto &kind : KINDS_OF_DIRECTORY) {
        ASSERT_EQ(chmod(".", kind.mode), 0);
        ASSERT_TRUE(GO_INTO("."));
        WRITE_FILE("ro.dat", "data");
        chmod("ro.dat", 0444);
        EXPECT_EQ(DOS_CONTENTS("ro.dat"), "data") << kind.what;
        EXPECT_EQ(DOS_OPEN("ro.dat", DOS_READ_WRITE), -1) << kind.what;
        EXPECT_EQ(DOS_OPEN("ro.dat", DOS_APPEND), -1) << kind.what;
        EXPECT_EQ(DOS_CREATE("RO.DAT"), -1) << kind.what;
        EXPECT_EQ(READ_FILE("ro.dat"), "data") << kind.what;
        ASSERT_EQ(unlink("ro.dat"), 0);
    }
}

TEST_F(Modes, OnlyRegularFilesOpenAndNothingBlocks) {
    MAKE_DIRS("adir");
    ASSERT_EQ(mkfifo("fifo", 0666), 0);
    ASSERT_EQ(symlink("/dev/zero", "zero"), 0);
    WRITE_FILE("real", "ok");
    ASSERT_EQ(symlink("real", "link"), 0);
    ASSERT_EQ(symlink("fifo", "tofifo"), 0);
    for (const auto &kind : KINDS_OF_DIRECTORY) {
        ASSERT_EQ(chmod(".", kind.mode), 0);
        ASSERT_TRUE(GO_INTO("."));
        for (const char *name : {"adir", "fifo", "zero", "tofifo", "missing"}) {
            EXPECT_EQ(DOS_OPEN(name, DOS_READ_ONLY), -1) << kind.what << ": " << name;
            EXPECT_EQ(DOS_OPEN(name, DOS_READ_WRITE), -1) << kind.what << ": " << name;
        }
        EXPECT_EQ(DOS_CONTENTS("LINK"), "ok") << kind.what << ": a link to a regular file is fine";
        int h = DOS_OPEN("REAL", DOS_READ_WRITE);
        EXPECT_GE(h, 0) << kind.what;
        EXPECT_EQ(DOS_WRITE(h, "OK", 2), 2) << kind.what;
        DOS_CLOSE(h);
        EXPECT_EQ(READ_FILE("real"), "OK") << kind.what;
        WRITE_FILE("real", "ok");
    }
}

// Once a directory has been listed, a name its listing shows as a regular file is opened
// without a look first: whatever has come to stand there since must be treated as a look
// would have treated it, and nothing made after the listing missed.
TEST_F(Modes, AListingOutOfDateOpensNothingALookWouldNot) {
    const char *was_files[] = {"fifo", "dir", "link", "tozero", "gone", "ro", "x"};
    for (const auto &kind : KINDS_OF_DIRECTORY) {
        // Its own directory a kind: on disk as P gives, as the layer is asked for it as D.
        auto P = [&](const char *name) { return std::string(kind.what) + "/" + name; };
        auto D = [&](const char *name) { return std::string(kind.what) + "\\" + name; };
        ASSERT_TRUE(GO_INTO("."));
        MAKE_DIRS(P("adir"));
        ASSERT_EQ(chmod(kind.what, kind.mode), 0);
        ASSERT_EQ(mkfifo(P("afifo").c_str(), 0666), 0);
        WRITE_FILE(P("real"), "real");
        for (const char *name : was_files)
            WRITE_FILE(P(name), name);
        // What a look refuses, for the messages to compare with.
        EXPECT_EQ(DOS_OPEN(D("afifo").c_str(), DOS_READ_ONLY), -1) << kind.what;
        std::string fifo_error = DOS_ERROR_TEXT();
        EXPECT_EQ(DOS_OPEN(D("adir").c_str(), DOS_READ_ONLY), -1) << kind.what;
        std::string dir_error = DOS_ERROR_TEXT();
        // Enough names looked up in it to have it listed.
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(DOS_CONTENTS(D("real").c_str()), "real") << kind.what;
        for (const char *name : was_files)
            EXPECT_EQ(DOS_CONTENTS(D(name).c_str()), name) << kind.what;
        WRITE_FILE(P("case"), "case");
        WRITE_FILE(P("mixed"), "mixed");
        EXPECT_EQ(DOS_CONTENTS(D("CASE").c_str()), "case") << kind.what;
        EXPECT_EQ(DOS_CONTENTS(D("MIXED").c_str()), "mixed") << kind.what;
        // Another program changes the directory after the listing.
        ASSERT_EQ(unlink(P("fifo").c_str()), 0);
        ASSERT_EQ(mkfifo(P("fifo").c_str(), 0666), 0);
        ASSERT_EQ(unlink(P("dir").c_str()), 0);
        MAKE_DIRS(P("dir"));
        ASSERT_EQ(unlink(P("link").c_str()), 0);
        ASSERT_EQ(symlink("real", P("link").c_str()), 0);
        ASSERT_EQ(unlink(P("tozero").c_str()), 0);
        ASSERT_EQ(symlink("/dev/zero", P("tozero").c_str()), 0);
        ASSERT_EQ(unlink(P("gone").c_str()), 0);
        ASSERT_EQ(chmod(P("ro").c_str(), 0444), 0);
        ASSERT_EQ(rename(P("x").c_str(), P("X").c_str()), 0);
        WRITE_FILE(P("new"), "new");
        ASSERT_EQ(unlink(P("case").c_str()), 0);
        ASSERT_EQ(mkfifo(P("case").c_str(), 0666), 0);
        WRITE_FILE(P("MIXED"), "MIXED");
        for (int mode : {DOS_READ_ONLY, DOS_READ_WRITE}) {
            EXPECT_EQ(DOS_OPEN(D("fifo").c_str(), mode), -1) << kind.what;
            EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_ACCESS_DENIED) << kind.what;
            EXPECT_EQ(DOS_ERROR_TEXT(), fifo_error) << kind.what;
            EXPECT_EQ(DOS_OPEN(D("CASE").c_str(), mode), -1) << kind.what;
            EXPECT_EQ(DOS_ERROR_TEXT(), fifo_error) << kind.what;
            EXPECT_EQ(DOS_OPEN(D("dir").c_str(), mode), -1) << kind.what;
            EXPECT_EQ(DOS_ERROR_TEXT(), dir_error) << kind.what;
            EXPECT_EQ(DOS_OPEN(D("tozero").c_str(), mode), -1) << kind.what;
            EXPECT_EQ(DOS_OPEN(D("gone").c_str(), mode), -1) << kind.what;
            EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_NOT_FOUND) << kind.what;
        }
        EXPECT_EQ(DOS_CONTENTS(D("link").c_str()), "real")
            << kind.what << ": a link, as a look follows";
        EXPECT_EQ(DOS_CONTENTS(D("x").c_str()), "x") << kind.what << ": its other spelling";
        EXPECT_EQ(DOS_CONTENTS(D("new").c_str()), "new") << kind.what << ": made after the listing";
        EXPECT_EQ(DOS_CONTENTS(D("MIXED").c_str()), "MIXED") << kind.what << ": the exact spelling";
        EXPECT_EQ(DOS_CONTENTS(D("ro").c_str()), "ro") << kind.what;
        EXPECT_EQ(DOS_OPEN(D("ro").c_str(), DOS_READ_WRITE), -1)
            << kind.what << ": read-only since";
        EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_ACCESS_DENIED) << kind.what;
    }
}

TEST_F(Modes, AppendWritesAtTheEndAndCreatesNothing) {
    EXPECT_EQ(DOS_OPEN("log", DOS_APPEND), -1);
    EXPECT_FALSE(EXISTS("log"));
    WRITE_FILE("log", "one\n");
    int h = DOS_OPEN("LOG", DOS_APPEND);
    ASSERT_GE(h, 0);
    EXPECT_EQ(DOS_WRITE(h, "two\n", 4), 4);
    DOS_CLOSE(h);
    EXPECT_EQ(READ_FILE("log"), "one\ntwo\n");
}

TEST(Reads, ShortReadsAreRetriedUntilTheRequestIsFull) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::thread writer([&] {
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(write(p[1], "abcde", 5), 5);
            struct timespec pause = {0, 2000000};
            nanosleep(&pause, nullptr);
        }
        close(p[1]);
    });
    char buf[32];
    EXPECT_EQ(DOS_READ(p[0], buf, 15), 15);
    EXPECT_EQ(DOS_READ(p[0], buf, 15), 5) << "short only at the end";
    EXPECT_EQ(DOS_READ(p[0], buf, 15), 0);
    writer.join();
    close(p[0]);
    EXPECT_EQ(DOS_READ(p[0], buf, 15), -1) << "an error is not the end of the file";
}

using ReadAhead = InDir;

// Whether the system tells what of a file is in memory (cachestat, Linux 6.5).
bool TELLS_RESIDENCY(const char *name) {
#if defined(__linux__) &&                                                                          \
    (defined(SYS_cachestat) || defined(__NR_cachestat) ||                                          \
     !(defined(__alpha__) || defined(__mips__) || (defined(__x86_64__) && defined(__ILP32__))))
#ifdef SYS_cachestat
    const long call = SYS_cachestat;
#elif defined(__NR_cachestat)
    const long call = __NR_cachestat;
#else
    const long call = 451;
#endif
    uint64_t range[2] = {0, 0}, pages[5] = {};
    int fd = open(name, O_RDONLY);
    bool tells = fd >= 0 && syscall(call, fd, range, pages, 0) == 0;
    if (fd >= 0)
        close(fd);
    return tells;
#else
    (void)name;
    return false;
#endif
}

// Whether any page of the open file is in memory (mincore of a mapping, which reads nothing).
bool ANY_RESIDENT(int fd, size_t size) {
    void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return true;
    long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> in((size + static_cast<size_t>(page) - 1) /
                                  static_cast<size_t>(page));
    bool any = mincore(map, size, in.data()) != 0;
    for (unsigned char p : in)
        any = any || (p & 1) != 0;
    munmap(map, size);
    return any;
}

// Set when a file that was to be dropped from memory stayed there (a busy machine may keep
// it): what the test then sees tells nothing of the layer.
bool KEPT_IN_MEMORY = false;

// A file of size bytes, in memory or written to the disk and dropped from memory.
void PUT(const std::string &name, bool cold, size_t size = 65536) {
    WRITE_FILE(name, PATTERN_BYTES(size, 7));
    int fd = open(name.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    if (cold) {
        fsync(fd);
        bool resident = true;
        for (int tries = 0; tries < 5 && resident; tries++) {
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            resident = ANY_RESIDENT(fd, size);
        }
        KEPT_IN_MEMORY = KEPT_IN_MEMORY || resident;
    } else {
        char buf[65536];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    }
    close(fd);
}

void IGNORE_PIECE(const uint8_t *, size_t, void *) {}

// A first read that waits turns the read-ahead on: at once for a file longer than that read,
// and for one it takes whole when another waited within the last four first reads. Files
// found wholly in memory before they are asked for are not asked for, and 32 of them in a row
// turn it off again, until a read waits. One line a step: files scanned, then files asked for
// ahead ("r" in memory, "c" not, "C" one of 1 MiB not), then whether the reads are taken as
// waiting, and what the last request for a file ahead asked for.
TEST_F(ReadAhead, TurnsItselfOffWhenTheFilesAreInMemoryAgain) {
    PUT("probe", true);
    if (!TELLS_RESIDENCY("probe"))
        GTEST_SKIP() << "the system does not tell what of a file is in memory";
#ifdef RWF_NOWAIT
    {
        // What the steps rest on: the first read of a file not in memory would wait.
        int fd = open("probe", O_RDONLY);
        ASSERT_GE(fd, 0);
        char buf[4096];
        struct iovec v = {buf, sizeof buf};
        bool waits = preadv2(fd, &v, 1, 0, RWF_NOWAIT) < 0 && errno == EAGAIN;
        close(fd);
        if (KEPT_IN_MEMORY || !waits)
            GTEST_SKIP() << "reads here cannot tell memory from the disk";
    }
#endif
    const struct {
        const char *what;
        std::string scanned;
        std::string ahead;
        bool waits;
        long asked; // by the last request ahead
    } STEPS[] = {
        {"one read that waits among reads from memory is not enough", "rrrrrcrrrrr", "", false, 0},
        {"a second within four turns it on", "rrrrrcrrrc", "", true, 0},
        {"31 in memory are not asked for", "", std::string(31, 'r'), true, 0},
        {"one on the disk is, and starts the count again", "", "c", true, 65536},
        {"31 in memory again", "", std::string(31, 'r'), true, 0},
        {"the 32nd in a row turns it off", "", "r", false, 0},
        {"then nothing is asked for", "", "c", false, 0},
        {"a scan in memory leaves it off", "r", "", false, 0},
        {"a longer file's read that waits turns it on alone", "rrrrrC", "", true, 0},
        {"and files on the disk are asked for again", "", "rc", true, 65536},
        {"32 in a row turn it off again", "", std::string(32, 'r'), false, 0},
    };
    int n = 0;
    if (DOS_READS_WAIT()) {
        // Earlier tests of this process left it on: 32 in memory turn it off first.
        for (int i = 0; i < 32; i++) {
            std::string name = "warm" + std::to_string(i);
            PUT(name, false);
            DOS_READ_AHEAD(name.c_str());
        }
    }
    ASSERT_FALSE(DOS_READS_WAIT());
    auto put = [](const std::string &name, char kind) {
        PUT(name, kind != 'r', kind == 'C' ? 1 << 20 : 65536);
    };
    for (const auto &step : STEPS) {
        for (char kind : step.scanned) {
            std::string name = "s" + std::to_string(n++);
            put(name, kind);
            int h = DOS_OPEN(name.c_str(), DOS_READ_ONLY);
            ASSERT_GE(h, 0);
            EXPECT_EQ(DOS_SCAN(h, 32768, false, IGNORE_PIECE, nullptr), 0);
            DOS_CLOSE(h);
        }
        long asked = 0;
        for (char kind : step.ahead) {
            std::string name = "a" + std::to_string(n++);
            put(name, kind);
            asked = DOS_READ_AHEAD(name.c_str());
        }
        if (KEPT_IN_MEMORY)
            GTEST_SKIP() << "the system kept in memory a file that was dropped from it";
        EXPECT_EQ(DOS_READS_WAIT(), step.waits) << step.what;
        EXPECT_EQ(asked, step.asked) << step.what;
    }
}

// DOS dates in a zone with daylight saving (the POSIX rule needs no zone database).
class Dates : public InDir {
  protected:
    void SetUp() override {
        InDir::SetUp();
        const char *tz = getenv("TZ");
        had_tz = tz != nullptr;
        old_tz = tz ? tz : "";
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        tzset();
    }
    void TearDown() override {
        if (had_tz)
            setenv("TZ", old_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        InDir::TearDown();
    }
    bool had_tz = false;
    std::string old_tz;
};

uint16_t DOS_TIME(int h, int m, int s) {
    return static_cast<uint16_t>(h << 11 | m << 5 | s / 2);
}
uint16_t DOS_DATE(int y, int mo, int d) {
    return static_cast<uint16_t>((y - 1980) << 9 | mo << 5 | d);
}

TEST_F(Dates, WordsAndInstants) {
    struct {
        uint16_t time, date;
        time_t when; // UTC seconds
        const char *what;
    } cases[] = {
        {DOS_TIME(12, 30, 58), DOS_DATE(1994, 7, 4), 773339458, "summer: EDT, UTC-4"},
        {DOS_TIME(0, 0, 0), DOS_DATE(1994, 1, 1), 757400400, "winter: EST, UTC-5"},
        {DOS_TIME(2, 30, 0), DOS_DATE(2024, 3, 10), 1710055800,
         "skipped: read in EST, shows 03:30 EDT"},
        {DOS_TIME(1, 30, 0), DOS_DATE(2024, 11, 3), 1730611800, "repeated: the first, EDT"},
        {DOS_TIME(23, 59, 58), DOS_DATE(2107, 12, 31), 4354837198, "the last DOS second"},
    };
    for (const auto &c : cases) {
        time_t when = 0;
        ASSERT_EQ(DOS_UNPACK_TIME(c.time, c.date, &when), 0) << c.what;
        EXPECT_EQ(when, c.when) << c.what;
    }
    uint16_t t, d;
    DOS_PACK_TIME(773339459, &t, &d);
    EXPECT_EQ(t, DOS_TIME(12, 30, 58)) << "odd seconds round down";
    EXPECT_EQ(d, DOS_DATE(1994, 7, 4));
    DOS_PACK_TIME(1710055800, &t, &d);
    EXPECT_EQ(t, DOS_TIME(3, 30, 0));
    DOS_PACK_TIME(0, &t, &d);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(d, DOS_DATE(1980, 1, 1)) << "before 1980";
    DOS_PACK_TIME(4354837198 + 86400, &t, &d);
    EXPECT_EQ(t, DOS_TIME(23, 59, 58));
    EXPECT_EQ(d, DOS_DATE(2107, 12, 31)) << "after 2107";
}

TEST_F(Dates, WordsNamingNoRealDateOrTimeAreRefused) {
    time_t when;
    for (auto [time, date] : {std::pair{DOS_TIME(24, 0, 0), DOS_DATE(1994, 1, 1)},
                              {DOS_TIME(0, 60, 0), DOS_DATE(1994, 1, 1)},
                              {uint16_t(30), DOS_DATE(1994, 1, 1)},
                              {DOS_TIME(0, 0, 0), DOS_DATE(1994, 0, 1)},
                              {DOS_TIME(0, 0, 0), DOS_DATE(1994, 13, 1)},
                              {DOS_TIME(0, 0, 0), DOS_DATE(1994, 2, 0)},
                              {DOS_TIME(0, 0, 0), DOS_DATE(1994, 2, 29)},
                              {DOS_TIME(0, 0, 0), DOS_DATE(2100, 2, 29)}})
        EXPECT_EQ(DOS_UNPACK_TIME(time, date, &when), -1) << time << " " << date;
    EXPECT_EQ(DOS_UNPACK_TIME(0, DOS_DATE(1996, 2, 29), &when), 0);
    EXPECT_EQ(DOS_UNPACK_TIME(0, DOS_DATE(2000, 2, 29), &when), 0);
}

TEST_F(Dates, SettingChangesTheModificationTimeOnlyAndRoundTrips) {
    WRITE_FILE("f", "x");
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "f", times, 0), 0);
    int h = DOS_OPEN("F", DOS_READ_WRITE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(DOS_SETFTIME(h, DOS_TIME(12, 30, 58), DOS_DATE(1994, 7, 4)), 0);
    EXPECT_EQ(DOS_SETFTIME(h, DOS_TIME(25, 0, 0), DOS_DATE(1994, 7, 4)), -1);
    uint16_t t = 0, d = 0;
    EXPECT_EQ(DOS_GETFTIME(h, &t, &d), 0);
    DOS_CLOSE(h);
    EXPECT_EQ(t, DOS_TIME(12, 30, 58));
    EXPECT_EQ(d, DOS_DATE(1994, 7, 4));
    struct stat st;
    ASSERT_EQ(stat("f", &st), 0);
#ifdef __APPLE__
    const struct timespec &modified = st.st_mtimespec;
#else
    const struct timespec &modified = st.st_mtim;
#endif
    EXPECT_EQ(modified.tv_sec, 773339458);
    EXPECT_EQ(modified.tv_nsec, 0);
    EXPECT_EQ(st.st_atime, 1000000000) << "the access time stays";
}

// A write dates the file anew: setting the date it had when opened must then set it again.
TEST_F(Dates, SettingTheDateAWriteHasMovedSetsItAgain) {
    for (const auto &kind : KINDS_OF_DIRECTORY) {
        ASSERT_EQ(chmod(".", kind.mode), 0);
        ASSERT_TRUE(GO_INTO("."));
        WRITE_FILE("f", "x");
        struct timespec times[2] = {{773339458, 0}, {773339458, 0}}; // 1994-07-04 12:30:58 EDT
        ASSERT_EQ(utimensat(AT_FDCWD, "f", times, 0), 0);
        int h = DOS_OPEN("F", DOS_READ_WRITE);
        ASSERT_GE(h, 0);
        EXPECT_EQ(DOS_WRITE(h, "y", 1), 1);
        EXPECT_EQ(DOS_SETFTIME(h, DOS_TIME(12, 30, 58), DOS_DATE(1994, 7, 4)), 0);
        DOS_CLOSE(h);
        EXPECT_EQ(MTIME("f"), 773339458) << kind.what;
    }
}

// The same file open twice (a name listed twice, one handle opened before the other's date
// was set): the date one handle set is not taken by the other for the date the file has.
TEST_F(Dates, ADateSetThroughOneHandleIsNotTheOtherHandlesToSkip) {
    WRITE_FILE("f", "x");
    struct timespec times[2] = {{773339458, 0}, {773339458, 0}}; // 1994-07-04 12:30:58 EDT
    ASSERT_EQ(utimensat(AT_FDCWD, "f", times, 0), 0);
    int first = DOS_OPEN("F", DOS_READ_WRITE), second = DOS_OPEN("f", DOS_READ_WRITE);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(DOS_SETFTIME(first, DOS_TIME(8, 0, 0), DOS_DATE(1995, 1, 2)), 0);
    EXPECT_EQ(DOS_SETFTIME(second, DOS_TIME(12, 30, 58), DOS_DATE(1994, 7, 4)), 0);
    DOS_CLOSE(first);
    DOS_CLOSE(second);
    EXPECT_EQ(MTIME("f"), 773339458) << "the second handle's date, which the file had at its open";
}

// A zone that counts leap seconds: a recorded local time comes back as that local time, and
// a time inside a leap second packs to a word the layer takes back.
TEST_F(Dates, LeapSecondsCountedByTheZone) {
    if (!EXISTS("/usr/share/zoneinfo/right/UTC"))
        GTEST_SKIP() << "no zone with leap seconds here";
    setenv("TZ", "right/UTC", 1);
    tzset();
    const time_t LEAPS_BY_1994_07 = 19; // inserted from 1972 to 1994-06-30
    time_t when = 0;
    ASSERT_EQ(DOS_UNPACK_TIME(DOS_TIME(12, 0, 0), DOS_DATE(1994, 7, 4), &when), 0);
    EXPECT_EQ(when, 773323200 + LEAPS_BY_1994_07);
    uint16_t t = 0, d = 0;
    DOS_PACK_TIME(when, &t, &d);
    EXPECT_EQ(t, DOS_TIME(12, 0, 0));
    EXPECT_EQ(d, DOS_DATE(1994, 7, 4));
    // 1994-06-30 23:59:60, the second before 1994-07-01 00:00:00 (773020800 without leaps).
    DOS_PACK_TIME(773020800 + LEAPS_BY_1994_07 - 1, &t, &d);
    EXPECT_EQ(t, DOS_TIME(23, 59, 58));
    EXPECT_EQ(d, DOS_DATE(1994, 6, 30));
    EXPECT_EQ(DOS_UNPACK_TIME(t, d, &when), 0);
    EXPECT_EQ(when, 773020800 + LEAPS_BY_1994_07 - 3) << "23:59:58, two seconds before the leap";
}

} // namespace
