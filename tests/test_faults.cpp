// Faults, hostile input and races: both programs keep working, lose no data, touch nothing
// outside their directory, and tell the truth on the screen and in their exit status.
#include "harness.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

bool CONTAINS(const std::string &s, const std::string &part) {
    return s.find(part) != std::string::npos;
}

const std::string README = "readme\n";

class Faults : public ::testing::Test {
  protected:
    SCRATCH dir;
    void SetUp() override { WRITE_FILE(dir / "readme.txt", README); }
};

// A full disk part-way through a build: the database it was to replace stays byte for byte,
// and no temporary file is left, whether there was a database before or none.
TEST_F(Faults, DiskFullWhileTheDatabaseIsWritten) {
    POSIX_ONLY("a file size limit stands for the full disk, and wine has none");
    WRITE_FILE(dir / "a.dat", "a");
    WRITE_FILE(dir / "b.dat", "b");
    WRITE_FILE(dir / "FILEVET.LST", LIST({"README.TXT", "A.DAT", "B.DAT"}));
    const std::string old = RECORD("A.DAT", REFERENCE_FILE_CRC("a"));
    for (bool before : {false, true}) {
        if (before)
            WRITE_FILE(dir / "FILEVET.DAT", old);
        else
            std::remove((dir / "FILEVET.DAT").c_str());
        CONDITIONS full;
        full.file_size_limit = 64; // room for two records
        RESULT r = RUN_UNDER(full, FILEVET, {"-57"}, dir.path);
        EXPECT_TRUE(CONTAINS(r.out, "File:        A.DAT  CRC: 97\r\nFile:        B.DAT  CRC: 98\r\n"
                                    "Error writing to FILEVET.DAT\r\n"))
            << r.out;
        EXPECT_EQ(r.err, "filevet: FILEVET.DAT: File too large\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(TREE(dir.path), std::string(before ? "FILEVET.DAT " : "") +
                                      "FILEVET.LST a.dat b.dat readme.txt ");
        if (!before)
            continue;
        EXPECT_EQ(READ_FILE(dir / "FILEVET.DAT"), old);
        r = RUN(FILEVET, {}, dir.path);
        EXPECT_EQ(r.status, 0) << r.out;
        std::string checked = FILEVET_BANNER;
        checked += "Checking:        A.DAT .OK\r\n";
        EXPECT_EQ(r.out, checked + ALL_CLEAR);
    }
}

// A log that cannot be written ends the run with no verdict: neither the all-clear nor the
// advice, nor the sentence that the names are in the log.
TEST_F(Faults, ALogThatCannotBeWrittenEndsTheRunWithoutAVerdict) {
    if (!EXISTS("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const std::string &banner = FILEVET_BANNER;
    ASSERT_EQ(symlink("/dev/full", (dir / "FILEVET.LOG").c_str()), 0);
    for (uint16_t crc : {REFERENCE_FILE_CRC(README), uint16_t(1)}) {
        WRITE_FILE(dir / "FILEVET.DAT", RECORD("README.TXT", crc));
        RESULT r = RUN(FILEVET, {}, dir.path);
        EXPECT_EQ(r.out, banner + "Error writing to FILEVET.LOG\r\n");
        EXPECT_EQ(r.err, HOST_LINES("filevet: FILEVET.LOG: No space left on device\n"));
        EXPECT_EQ(r.status, 2);
    }
    POSIX_ONLY("a file size limit stands for the full disk, and wine has none");
    unlink((dir / "FILEVET.LOG").c_str());
    CONDITIONS full;
    full.file_size_limit = 36; // the title and no more
    RESULT r = RUN_UNDER(full, FILEVET, {}, dir.path);
    EXPECT_EQ(r.out, banner + "Checking:   README.TXT .CORRUPTED!!!\r\n" +
                         "Error writing to FILEVET.LOG\r\n");
    EXPECT_EQ(r.err, "filevet: README.TXT: checksum differs from the record\n"
                     "filevet: FILEVET.LOG: File too large\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(READ_FILE(dir / "FILEVET.LOG"), LOG_TITLE);
}

// With the console closed or its reader gone, the files end as they would have; the status
// says that the output was lost.
TEST_F(Faults, ClosedOrBrokenOutputChangesNothingOnDisk) {
    WRITE_FILE(dir / "FILEVET.LST", LIST({"README.TXT", "NONE.DAT"}));
    RUN(FILEVET, {"-57"}, dir.path);
    std::string db = READ_FILE(dir / "FILEVET.DAT");
    ASSERT_EQ(db.size(), 32u);
    for (auto output : {CONDITIONS::CLOSED, CONDITIONS::BROKEN_PIPE}) {
        CONDITIONS when;
        when.output = output;
        // A reader gone is no error to tell of. What a run says: its problem and its totals.
        auto said_with = [&](const std::string &totals) {
            return output == CONDITIONS::CLOSED
                       ? std::string()
                       : HOST_LINES("filevet: NONE.DAT: No such file or directory\n" + totals);
        };
        std::string said = said_with(BUILD_TOTALS(1, 1));
        unlink((dir / "FILEVET.DAT").c_str());
        unlink((dir / "FILEVET.LOG").c_str());
        RESULT r = RUN_UNDER(when, FILEVET, {"-57"}, dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, said.size()), said);
        EXPECT_EQ(READ_FILE(dir / "FILEVET.DAT"), db);
        WRITE_FILE(dir / "FILEVET.DAT", db + RECORD("NONE.DAT", 0));
        said = said_with(TOTALS(1, 0, 1) + REPAIR_HINT());
        r = RUN_UNDER(when, FILEVET, {}, dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, said.size()), said);
        if (output == CONDITIONS::BROKEN_PIPE) {
            EXPECT_EQ(r.err.find("write error"), std::string::npos) << r.err;
        }
        EXPECT_EQ(READ_FILE(dir / "FILEVET.LOG"), LOG_TITLE + "NONE.DAT was not found.\n\r");
    }
    SCRATCH games;
    WRITE_FILE(games / "game.sav", "x");
    MAKE_DIRS(games / "game0001");
    CONDITIONS closed;
    closed.output = CONDITIONS::CLOSED;
    EXPECT_EQ(RUN_UNDER(closed, SAVEHUNT, {"-y"}, games.path).status, 0);
    EXPECT_FALSE(EXISTS(games / "game.sav"));
    EXPECT_FALSE(EXISTS(games / "game0001"));
}

// Records naming what must not be opened, or cannot be: each a line of the check.
TEST_F(Faults, DatabaseRecordsThatNameNothingToCheck) {
    SCRATCH parent;
    std::string inner = parent / "install";
    MAKE_DIRS(inner);
    WRITE_FILE(parent / "outside.dat", "outside");
    WRITE_FILE(inner + "/readme.txt", README);
    MAKE_DIRS(inner + "/adir");
    MAKE_DIRS(inner + "/data");
    ASSERT_EQ(mkfifo((inner + "/fifo").c_str(), 0666), 0);
    ASSERT_EQ(symlink("/dev/zero", (inner + "/zero").c_str()), 0);
    std::string name25 = "N234567890123456789012345";
    WRITE_FILE(inner + "/" + name25, "25");
    // Dated apart from the record's date, which a record opening it would set.
    struct timespec outside_date[2] = {{STAMP + 1000, 0}, {STAMP + 1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (parent / "outside.dat").c_str(), outside_date, 0), 0);
    struct stat passwd_before;
    ASSERT_EQ(stat("/etc/passwd", &passwd_before), 0);
    std::string before = READ_FILE(parent / "outside.dat") + READ_FILE("/etc/passwd");
    struct {
        std::string name;
        uint16_t crc;
        std::string line;
    } cases[] = {
        {"/etc/passwd", 0, "Checking:  /etc/passwd NOT FOUND!!!\r\n"},
        {"\\ETC\\PASSWD", 0, "Checking:  \\ETC\\PASSWD NOT FOUND!!!\r\n"},
        // Its true checksum: were it opened, it would be good and get the record's date.
        {"..\\OUTSIDE.DAT", REFERENCE_FILE_CRC("outside"),
         "Checking: ..\\OUTSIDE.DAT NOT FOUND!!!\r\n"},
        {"C:\\README.TXT", 0, "Checking: C:\\README.TXT NOT FOUND!!!\r\n"},
        {"", 0, "Checking:              NOT FOUND!!!\r\n"},
        {"ADIR", 0, "Checking:         ADIR NOT FOUND!!!\r\n"},
        {"FIFO", 0, "Checking:         FIFO NOT FOUND!!!\r\n"},
        {"ZERO", 0, "Checking:         ZERO NOT FOUND!!!\r\n"},
        // Devices and a stream to Windows, absent files here; each given the checksum of
        // nothing, which an opened device would read as good.
        {"NUL", REFERENCE_FILE_CRC(""), "Checking:          NUL NOT FOUND!!!\r\n"},
        {"CON", REFERENCE_FILE_CRC(""), "Checking:          CON NOT FOUND!!!\r\n"},
        {"DATA\\NUL.TXT", REFERENCE_FILE_CRC(""), "Checking: DATA\\NUL.TXT NOT FOUND!!!\r\n"},
        {"README.TXT:X", REFERENCE_FILE_CRC(""), "Checking: README.TXT:X NOT FOUND!!!\r\n"},
        {name25, REFERENCE_FILE_CRC("25"), "Checking: " + name25 + " .OK\r\n"},
        {"README.TXT", REFERENCE_FILE_CRC(README), "Checking:   README.TXT .OK\r\n"},
    };
    for (const auto &c : cases) {
        WRITE_FILE(inner + "/FILEVET.DAT", RECORD(c.name, c.crc));
        RESULT r = RUN(FILEVET, {}, inner, "", {"TZ=UTC0"});
        EXPECT_TRUE(CONTAINS(r.out, c.line)) << c.name << ": " << r.out;
    }
    unlink((inner + "/FILEVET.DAT").c_str());
    unlink((inner + "/FILEVET.LOG").c_str());
    struct stat passwd_after, outside_after;
    ASSERT_EQ(stat("/etc/passwd", &passwd_after), 0);
    ASSERT_EQ(stat((parent / "outside.dat").c_str(), &outside_after), 0);
    EXPECT_EQ(READ_FILE(parent / "outside.dat") + READ_FILE("/etc/passwd"), before);
    EXPECT_EQ(passwd_after.st_mtime, passwd_before.st_mtime) << "nothing outside changed";
    EXPECT_NE(outside_after.st_mtime, STAMP);
    EXPECT_EQ(outside_after.st_mtime, STAMP + 1000);
}

// Lists and databases whose length is no multiple of 32: whole records only, and never an
// all-clear from a database cut short or holding no record, nor a database from a list
// holding none.
TEST_F(Faults, IncompleteRecords) {
    std::string record = RECORD("README.TXT", REFERENCE_FILE_CRC(README));
    std::string entry = LIST({"README.TXT"});
    for (size_t length : {1, 31, 33}) {
        WRITE_FILE(dir / "FILEVET.DAT", record.substr(0, std::min<size_t>(length, 32)) +
                                            std::string(length > 32 ? 1 : 0, 'x'));
        RESULT r = RUN(FILEVET, {}, dir.path);
        EXPECT_EQ(CONTAINS(r.out, "README.TXT .OK"), length == 33) << length;
        EXPECT_FALSE(CONTAINS(r.out, "valid")) << length;
        EXPECT_EQ(r.status, 2) << length;
        WRITE_FILE(dir / "FILEVET.DAT", "old");
        WRITE_FILE(dir / "FILEVET.LST", entry.substr(0, std::min<size_t>(length, 32)) +
                                            std::string(length > 32 ? 1 : 0, 'x'));
        r = RUN(FILEVET, {"-57"}, dir.path);
        EXPECT_EQ(READ_FILE(dir / "FILEVET.DAT"), length == 33 ? record : "old") << length;
        EXPECT_EQ(r.status, length == 33 ? 0 : 2) << length;
    }
}

// Over 4 GiB: more than 65536 pieces, the sum wrapping many times. Sparse, so it costs no disk.
TEST_F(Faults, AFileOver4GiB) {
    std::string piece = std::string(32766, '\0') + "\xff\xff"; // a piece whose CRC is 0xFFFF
    std::string path = dir / "huge.dat";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const off_t pieces = (off_t(4) << 30) / 32768 + 1;
    for (off_t at : {off_t(0), pieces / 2, pieces - 1})
        ASSERT_EQ(pwrite(fd, piece.data(), piece.size(), at * 32768),
                  static_cast<ssize_t>(piece.size()));
    close(fd);
    uint16_t sum = static_cast<uint16_t>(3 * 0xFFFF);
    WRITE_FILE(dir / "FILEVET.DAT",
               RECORD("HUGE.DAT", sum) + RECORD("HUGE.DAT", static_cast<uint16_t>(sum + 1)));
    RESULT r = RUN(FILEVET, {}, dir.path);
    EXPECT_TRUE(CONTAINS(r.out, std::string(pieces, '.') + "OK\r\n"));
    EXPECT_TRUE(CONTAINS(r.out, std::string(pieces, '.') + "CORRUPTED!!!\r\n"));
    EXPECT_EQ(r.status, 1);
}

// A saved-game directory under an odd name, a test for each: its saved games are found and
// deleted, the rest kept. The last also holds a saved game whose name is not UTF-8.
class ODD_NAME : public ::testing::Test {
  public:
    ODD_NAME(std::string name, bool raw_byte) : name(std::move(name)), raw_byte(raw_byte) {}
    void TestBody() override;

  private:
    const std::string name;
    const bool raw_byte; // with a saved game named "game.\xff"
};

void ODD_NAME::TestBody() {
    SCRATCH top;
    std::string why = UNFIT_NAMES(top.path, {name});
    if (why.empty() && raw_byte)
        why = UNFIT_NAMES(top.path, {"game.\xff"});
    if (why.empty() && WINDOWS_PROGRAMS() != nullptr && (!IS_UTF8(name) || raw_byte))
        why = "wine shows a name that is not UTF-8 in other characters";
    if (why.empty() && WINDOWS_PROGRAMS() != nullptr && HOST_PATH(top / name).size() >= 260)
        why = "a Windows program cannot start in a directory of 260 characters or more "
              "(wine starts it in C:\\windows instead)";
    if (!why.empty())
        GTEST_SKIP() << why;
    std::string here = top / name;
    MAKE_DIRS(here + "/game0001");
    WRITE_FILE(here + "/game0001/x", "x");
    WRITE_FILE(here + "/game.sav", "x");
    WRITE_FILE(here + "/game. x", "x");
    if (raw_byte)
        WRITE_FILE(here + "/game.\xff", "x");
    WRITE_FILE(here + "/game.a.b", "kept: its name is game.a");
    WRITE_FILE(here + "/" + "game." + std::string(250, 'e'), "x");
    WRITE_FILE(here + "/.game", "kept");
    RESULT r = RUN(SAVEHUNT, {}, here, "y");
    EXPECT_TRUE(CONTAINS(r.out, "Removing saved games in " + HOST_PATH(top.path + "/" + name) +
                                    "...\r\r\n"))
        << r.out;
    EXPECT_TRUE(CONTAINS(r.out, "KVA saved games have been deleted.")) << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(TREE(here), ".game game.a.b ");
}

[[maybe_unused]] const bool ODD_NAMES_REGISTERED = [] {
    const struct {
        const char *test;
        std::string name;
        bool raw_byte;
    } names[] = {
        {"NotUTF8", "caf\xc3\xa9 \xff\xfe", false},   {"WithSpaces", "with spaces", false},
        {"SeveralDots", "several.dots.in.it", false}, {"LeadingDot", ".leading", false},
        {"Of255Bytes", std::string(255, 'd'), false}, {"ASavedGameNotUTF8", "plain", true}};
    for (const auto &n : names)
        ::testing::RegisterTest("HostileDirectories", (std::string("OddNames/") + n.test).c_str(),
                                nullptr, nullptr, __FILE__, __LINE__,
                                [name = n.name, raw = n.raw_byte]() -> ::testing::Test * {
                                    return new ODD_NAME(name, raw);
                                });
    return true;
}();

TEST(HostileDirectories, HugeDirectories) {
    SCRATCH big;
    WRITE_FILE(big / "game.sav", "x");
    for (int i = 0; i < 100000; i++) {
        char name[32];
        snprintf(name, sizeof name, i % 100 == 0 ? "game.%05d" : "save%05d.dat", i);
        int fd = open((big / name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    RESULT r = RUN(SAVEHUNT, {"-y"}, big.path);
    EXPECT_EQ(r.status, 0);
    std::vector<ENTRY> left = WALK(big.path);
    EXPECT_EQ(
        std::count_if(left.begin(), left.end(), [](const ENTRY &e) { return e.path[0] == 's'; }),
        99000);
    EXPECT_EQ(left.size(), 99000u) << "no saved game is left";
    EXPECT_FALSE(EXISTS(big / "game.00000"));
}

// A saved-game name that POSIX allows and Windows cannot name (a ":" is a stream there): the
// Linux programs delete it; the Windows ones, under wine, see it listed and cannot reach it,
// so it is left standing, never counted as deleted.
TEST(HostileDirectories, ASavedGameNoWindowsNameReaches) {
    SCRATCH dir;
    WRITE_FILE(dir / "game.sav", "x");
    WRITE_FILE(dir / "game.a:b", "x");
    RESULT r = RUN(SAVEHUNT, {}, dir.path, "y");
    bool windows = WINDOWS_PROGRAMS() != nullptr;
    EXPECT_EQ(r.status, windows ? 1 : 0) << r.out << r.err;
    EXPECT_EQ(TREE(dir.path), windows ? "game.a:b " : "");
    EXPECT_EQ(CONTAINS(r.out, "KVA saved games have been deleted."), !windows) << r.out;
}

TEST(HostileDirectories, TheCurrentDirectoryRemovedBeforeTheStart) {
    POSIX_ONLY("on Windows a process's current directory cannot be removed");
    SCRATCH top;
    MAKE_DIRS(top / "gone");
    std::string script =
        "cd '" + top.path + "/gone' && rmdir '" + top.path + "/gone' && exec \"$0\" \"$@\"";
    RESULT r = RUN("/bin/sh", {"-c", script, SAVEHUNT}, top.path);
    EXPECT_EQ(r.out, "Kestrava saved game finder.\r\r\n\r\r\nThere are no Kestrava saved "
                     "games\r\r\nin . directory.\r\r\n");
    EXPECT_EQ(r.status, 0);
    MAKE_DIRS(top / "gone");
    r = RUN("/bin/sh", {"-c", script, FILEVET}, top.path);
    EXPECT_EQ(r.out, FILEVET_BANNER + "Could not open FILEVET.DAT\r\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(SNAPSHOT(top.path), "");
}

// While SAVEHUNT deletes, or moves to the trash, another process keeps swapping the
// saved-game directory for a link to a directory outside. What is outside survives every time,
// and so does what the trash was given: nothing of outside is in it.
TEST(Races, ASavedGameDirectorySwappedForALinkNeverLeadsOutside) {
    POSIX_ONLY("the swaps are renames and symbolic links of the POSIX system, which wine can "
               "neither stop nor tell from what they lead to");
    SCRATCH outside;
    MAKE_DIRS(outside / "dir");
    for (const char *n : {"canary", "game.sav", "precious.dat"})
        WRITE_FILE(outside / "dir" + "/" + n, "alive");
    std::string before = SNAPSHOT(outside.path);
    // A count of runs, not a time: each run waits for the swapping to begin, so every run is
    // raced however slow the machine.
    const int ROUNDS = 100;
    std::atomic<long> swaps{0};
    SCRATCH data; // the home trash's (XDG_DATA_HOME), on the same file system
    for (int round = 0; round < ROUNDS; round++) {
        const bool trash = round % 2 == 1;
        SCRATCH dir;
        MAKE_DIRS(dir / "game0001");
        for (int i = 0; i < 100; i++)
            WRITE_FILE(dir / "game0001/s" + std::to_string(i), "saved");
        WRITE_FILE(dir / "game.sav", "saved");
        std::atomic<bool> stop{false};
        std::string real = dir / "game0001", held = dir / "held", target = outside / "dir";
        long before_round = swaps;
        std::thread swapper([&] {
            while (!stop) {
                if (rename(real.c_str(), held.c_str()) != 0)
                    continue;
                if (symlink(target.c_str(), real.c_str()) == 0) {
                    unlink(real.c_str());
                }
                rename(held.c_str(), real.c_str());
                swaps++;
            }
        });
        while (swaps == before_round)
            std::this_thread::yield();
        RESULT r =
            trash ? RUN(SAVEHUNT, {"-y", "--trash"}, dir.path, "", {"XDG_DATA_HOME=" + data.path})
                  : RUN(SAVEHUNT, {"-y"}, dir.path);
        stop = true;
        swapper.join();
        ASSERT_EQ(SNAPSHOT(outside.path), before) << "round " << round;
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.err;
    }
    // What went to the trash: the saved games, and perhaps a link that stood in for them for a
    // moment; never a file of outside (its "alive" ones, precious.dat and canary).
    const std::string trashed = TREE(data / "Trash/files");
    EXPECT_EQ(trashed.find("precious.dat"), std::string::npos) << trashed;
    EXPECT_EQ(trashed.find("canary"), std::string::npos) << trashed;
    EXPECT_NE(trashed.find("game.sav"), std::string::npos) << trashed;
    std::printf("%d runs, %ld swaps\n", ROUNDS, swaps.load());
    EXPECT_GE(swaps, ROUNDS);
}

#if defined(__linux__) && defined(RENAME_EXCHANGE)
// In a directory that anyone may write (as /tmp), another user keeps exchanging a program file
// with a FIFO while FILEVET checks, verifies and builds from it over and over: the FIFO is
// never opened, not even for the moment it takes to see what it is. The system tells every
// open of it (inotify), and an open that opens nothing tells none.
TEST(Races, AFifoSwappedForAProgramFileIsNeverOpened) {
    POSIX_ONLY("the swaps are exchanges of the Linux system, and the opens are told by it");
    SCRATCH dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
    const int RECORDS = 2000;
    std::string db, list;
    for (int i = 0; i < RECORDS; i++) {
        db += RECORD("KVA.EXE", REFERENCE_FILE_CRC(README));
        list += LIST({"KVA.EXE"});
    }
    WRITE_FILE(dir / "KVA.EXE", README);
    std::string fifo = dir / "swap", file = dir / "KVA.EXE";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes too, so that the system does not fold repeated opens into one. The watch follows
    // the FIFO when it is renamed.
    ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN | IN_CLOSE), 0);
    auto OPENS = [&] {
        alignas(struct inotify_event) char buf[4096];
        long opens = 0;
        for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const struct inotify_event *>(buf + at);
                opens += (e->mask & IN_OPEN) != 0;
                at += static_cast<ssize_t>(sizeof *e + e->len);
            }
        return opens;
    };
    // The watch sees an open that does happen.
    int probe = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    close(probe);
    ASSERT_EQ(OPENS(), 1) << "the system does not tell the opens of a FIFO";

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop)
            if (renameat2(AT_FDCWD, fifo.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) == 0)
                swaps++;
    });
    while (swaps == 0)
        std::this_thread::yield();
    const std::vector<std::string> RUNS[] = {{}, {"--verify"}, {"-57"}};
    int runs = 0;
    for (int round = 0; round < 5; round++)
        for (const auto &args : RUNS) {
            WRITE_FILE(dir / "FILEVET.DAT", db);
            WRITE_FILE(dir / "FILEVET.LST", list);
            RESULT r = RUN(FILEVET, args, dir.path);
            EXPECT_TRUE(r.status >= 0 && r.status <= 2) << r.status;
            runs++;
        }
    stop = true;
    swapper.join();
    long opens = OPENS();
    close(watch);
    std::printf("%d runs of %d records, %ld swaps\n", runs, RECORDS, swaps.load());
    EXPECT_GE(swaps, 1);
    EXPECT_EQ(opens, 0) << "the FIFO was opened " << opens << " times";
}
#endif

} // namespace
