// FILEVET's repairs end to end: an installation and a directory of good copies beside it
// (the media), the console, standard error, FILEVET.LOG, the status and every entry of the
// installation and of the media after the run; and the quiet check.
#include "harness.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace {

const std::string &BANNER = FILEVET_BANNER, &TITLE = LOG_TITLE;

const std::string BIG = PATTERN_BYTES(70000, 1), MID = PATTERN_BYTES(40000, 2), SMALL = "readme\n";
const std::string DATABASE = RECORD("KVA.EXE", BITWISE_FILE_CRC(BIG)) +
                             RECORD("DATA\\TEAMS.DAT", BITWISE_FILE_CRC(MID)) +
                             RECORD("README.TXT", BITWISE_FILE_CRC(SMALL));
std::string DAMAGED(const std::string &bytes) {
    std::string d = bytes;
    d[d.size() / 2] ^= 0x20;
    return d;
}
const std::string BAD_BIG = DAMAGED(BIG), BAD_MID = DAMAGED(MID);

// The installation (lower-case names, as unpacked by a modern tool) in "inst", the media's
// copies (upper-case names, as a CD-ROM without extensions shows them) in "cd".
// without: an installed file left out, or "inst/data/" its directory too.
std::vector<ITEM> SETUP(std::vector<ITEM> more = {}, bool with_cd = true,
                        const std::string &without = "") {
    std::vector<ITEM> all = {{"inst/FILEVET.DAT", DATABASE}};
    for (const ITEM &item : std::vector<ITEM>{{"inst/kva.exe", BIG, STAMP},
                                              {"inst/data/teams.dat", MID, STAMP},
                                              {"inst/readme.txt", SMALL, STAMP}})
        if (without.empty() || item.name.rfind(without, 0) != 0)
            all.push_back(item);
    all.push_back({"cd/"});
    if (with_cd)
        all.insert(all.end(), {{"cd/KVA.EXE", BIG, STAMP + 99},
                               {"cd/DATA/TEAMS.DAT", MID, STAMP + 99},
                               {"cd/README.TXT", SMALL, STAMP + 99}});
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

const std::string KVA_OK = "Checking:      KVA.EXE ...OK\r\n";
const std::string TEAMS_OK = "Checking: DATA\\TEAMS.DAT ..OK\r\n";
const std::string README_OK = "Checking:   README.TXT .OK\r\n";
const std::string KVA_REPAIRED = "Checking:      KVA.EXE ...CORRUPTED!!! repaired\r\n";
const std::string KVA_BAD = "Checking:      KVA.EXE ...CORRUPTED!!!\r\n";
const std::string KVA_GONE_REPAIRED = "Checking:      KVA.EXE NOT FOUND!!! repaired\r\n";
const std::string KVA_GONE = "Checking:      KVA.EXE NOT FOUND!!!\r\n";
std::string REPAIRED(int n) {
    return "\r\n  " + std::to_string(n) + " files were repaired from <CD>.\r\n";
}
const std::string ONE_BAD = ADVICE + "\r\n  1 files are corrupted.\r\n" + RECORDED;
const std::string ONE_GONE = ADVICE + "  1 files were not found.\r\n" + RECORDED;
const std::string CLEAN_AFTER = "FILEVET.DAT FILEVET.LOG data/ data/teams.dat kva.exe readme.txt ";

const std::string UNCHECKED = "<unchecked>";
struct REPAIR {
    const char *what;
    std::vector<ITEM> tree;
    std::vector<std::string> args; // "CD" is the media directory's host path, "." stays
    std::vector<std::string> env;  // a DOS_FAULTS setting runs the test build
    std::string out;               // "<CD>" in it the media directory as given
    std::string err;               // "\n" a line end, "<CD>" as in out
    int status;
    std::string log;
    std::string after;                                           // TREE of the installation
    std::vector<std::pair<std::string, std::string>> files = {}; // contents after
    std::vector<std::pair<std::string, mode_t>> modes = {};      // permissions after
    bool posix_only = false; // links, FIFOs, the file-size limit, signals
    long file_size_limit = -1;
    std::vector<std::string> broken = {}; // links made after the tree, "NAME->TARGET"
};

std::string REPLACED(std::string text, const std::string &what, const std::string &with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Each case in a fresh scratch directory; the media's snapshot is the same after every run
// (a repair never changes its source), and no temporary file is left anywhere.
void RUN_REPAIRS(const std::vector<REPAIR> &cases) {
    std::string left_out;
    for (const REPAIR &c : cases) {
        // Links, FIFOs, the file-size limit and signals are POSIX's: not run under wine.
        if (c.posix_only && WINDOWS_PROGRAMS() != nullptr) {
            left_out += std::string(left_out.empty() ? "" : "; ") + c.what;
            continue;
        }
        SCRATCH dir;
        std::string unfit = UNFIT_TREE(dir.path, c.tree);
        if (!unfit.empty()) {
            left_out += std::string(left_out.empty() ? "" : "; ") + c.what + ": " + unfit;
            continue;
        }
        BUILD(dir.path, c.tree);
        std::string media = HOST_PATH(dir / "cd");
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(a == "CD" ? media : REPLACED(a, "=CD", "=" + media));
        std::string cd_before = SNAPSHOT(dir / "cd");
        std::vector<std::string> env = {"TZ=UTC0"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        bool faults = std::any_of(c.env.begin(), c.env.end(), [](const std::string &e) {
            return e.rfind("DOS_FAULTS=", 0) == 0;
        });
        CONDITIONS when;
        when.file_size_limit = c.file_size_limit;
        RESULT r = RUN_UNDER(when, faults ? FILEVET_SEAM : FILEVET, args, dir / "inst", env);
        if (c.out != UNCHECKED) {
            EXPECT_EQ(r.out, REPLACED(c.out, "<CD>", media)) << c.what;
        }
        if (c.err != UNCHECKED) {
            EXPECT_EQ(r.err, HOST_LINES(REPLACED(c.err, "<CD>", media))) << c.what;
        }
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(READ_FILE(dir / "inst/FILEVET.LOG"), c.log) << c.what;
        EXPECT_EQ(TREE(dir / "inst"), c.after) << c.what;
        for (const auto &[name, bytes] : c.files)
            EXPECT_EQ(READ_FILE(dir / name), bytes) << c.what << ": " << name;
        // Permissions are POSIX's: under wine a name that ends in .exe gets execute bits from
        // wine itself (the read-only attribute is checked in the Windows layer's tests).
        for (const auto &[name, mode] : c.modes) {
            if (WINDOWS_PROGRAMS() != nullptr)
                break;
            struct stat st;
            ASSERT_EQ(lstat((dir / name).c_str(), &st), 0) << c.what << ": " << name;
            EXPECT_EQ(st.st_mode & 0777, mode) << c.what << ": " << name;
        }
        EXPECT_EQ(SNAPSHOT(dir / "cd"), cd_before) << c.what << ": the media changed";
        std::string all = TREE(dir.path);
        EXPECT_EQ(all.find("FILEVET.$"), std::string::npos) << c.what << ": " << all;
    }
    if (!left_out.empty())
        GTEST_SKIP() << "left out (POSIX only, or the file system): " << left_out;
}

const std::string REPAIR_LOG = TITLE + "KVA.EXE is corrupted.\n\rKVA.EXE was repaired.\n\r";

TEST(Filevet, RepairFromMedia) {
    RUN_REPAIRS({
        {"a damaged file is replaced by its copy, with the recorded date",
         SETUP({{"inst/kva.exe", BAD_BIG, STAMP + 7}}),
         {"--repair-from", "CD"},
         {},
         BANNER + KVA_REPAIRED + TEAMS_OK + README_OK + REPAIRED(1) + ALL_CLEAR,
         "",
         0,
         REPAIR_LOG + VALID_LINE,
         CLEAN_AFTER,
         {{"inst/kva.exe", BIG}},
         {{"inst/kva.exe", 0644}}},
        {"a missing file appears, spelled as recorded, dated as recorded",
         SETUP({}, true, "inst/kva.exe"),
         {"--repair-from", "CD"},
         {},
         BANNER + KVA_GONE_REPAIRED + TEAMS_OK + README_OK + REPAIRED(1) + ALL_CLEAR,
         "filevet: KVA.EXE: No such file or directory\n",
         0,
         TITLE + "KVA.EXE was not found.\n\rKVA.EXE was repaired.\n\r" + VALID_LINE,
         "FILEVET.DAT FILEVET.LOG KVA.EXE data/ data/teams.dat readme.txt ",
         {{"inst/KVA.EXE", BIG}}},
        {"a missing file and its directory appear in the record's spelling",
         {{"inst/FILEVET.DAT", DATABASE},
          {"inst/kva.exe", BIG, STAMP},
          {"inst/readme.txt", SMALL, STAMP},
          {"cd/KVA.EXE", BIG},
          {"cd/DATA/TEAMS.DAT", MID},
          {"cd/README.TXT", SMALL}},
         {"--repair-from", "CD"},
         {},
         BANNER + KVA_OK + "Checking: DATA\\TEAMS.DAT NOT FOUND!!! repaired\r\n" + README_OK +
             REPAIRED(1) + ALL_CLEAR,
         "filevet: DATA\\TEAMS.DAT: No such file or directory\n",
         0,
         TITLE + "DATA\\TEAMS.DAT was not found.\n\rDATA\\TEAMS.DAT was repaired.\n\r" + VALID_LINE,
         "DATA/ DATA/TEAMS.DAT FILEVET.DAT FILEVET.LOG kva.exe readme.txt ",
         {{"inst/DATA/TEAMS.DAT", MID}}},
        {"a read-only target is repaired and stays read-only",
         SETUP({{"inst/kva.exe!", BAD_BIG}}),
         {"--repair-from", "CD"},
         {},
         BANNER + KVA_REPAIRED + TEAMS_OK + README_OK + REPAIRED(1) + ALL_CLEAR,
         "",
         0,
         REPAIR_LOG + VALID_LINE,
         CLEAN_AFTER,
         {{"inst/kva.exe", BIG}},
         {{"inst/kva.exe", 0444}}},
        {"copies in lower case, an installation in upper case",
         {{"inst/FILEVET.DAT", DATABASE},
          {"inst/KVA.EXE", BAD_BIG},
          {"inst/DATA/TEAMS.DAT", MID, STAMP},
          {"inst/README.TXT", SMALL, STAMP},
          {"cd/kva.exe", BIG},
          {"cd/data/teams.dat", MID},
          {"cd/readme.txt", SMALL}},
         {"--repair-from", "CD"},
         {},
         BANNER + KVA_REPAIRED + TEAMS_OK + README_OK + REPAIRED(1) + ALL_CLEAR,
         "",
         0,
         REPAIR_LOG + VALID_LINE,
         "DATA/ DATA/TEAMS.DAT FILEVET.DAT FILEVET.LOG KVA.EXE README.TXT ",
         {{"inst/KVA.EXE", BIG}}},
        {"a copy with another checksum is not used",
         SETUP({{"inst/kva.exe", BAD_BIG}, {"cd/KVA.EXE", DAMAGED(BAD_BIG + "x")}}),
         {"--repair-from", "CD"},
         {},
         BANNER + KVA_BAD + TEAMS_OK + README_OK + REPAIRED(0) + ONE_BAD,
         "filevet: KVA.EXE: not repaired: copy in <CD>: its checksum is not the recorded one\n",
         1,
         TITLE + "KVA.EXE is corrupted.\n\r",
         CLEAN_AFTER,
         {{"inst/kva.exe", BAD_BIG}}},
        {"no copy on the media",
         SETUP({{"inst/kva.exe", BAD_BIG}}, false),
         {"--repair-from", "CD"},
         {},
         BANNER + KVA_BAD + TEAMS_OK + README_OK + REPAIRED(0) + ONE_BAD,
         "filevet: KVA.EXE: not repaired: copy in <CD>: No such file or directory\n",
         1,
         TITLE + "KVA.EXE is corrupted.\n\r",
         CLEAN_AFTER,
         {{"inst/kva.exe", BAD_BIG}}},
        {"the media are the installation: a file is not its own repair",
         SETUP({{"inst/kva.exe", BAD_BIG}}, false),
         {"--repair-from", "."},
         {},
         BANNER + KVA_BAD + TEAMS_OK + README_OK + "\r\n  0 files were repaired from ..\r\n" +
             ONE_BAD,
         "filevet: KVA.EXE: not repaired: its copy is this very file\n",
         1,
         TITLE + "KVA.EXE is corrupted.\n\r",
         CLEAN_AFTER,
         {{"inst/kva.exe", BAD_BIG}}},
        {"a copy that cannot be read leaves the file missing, and nothing behind",
         SETUP({}, true, "inst/kva.exe"),
         {"--repair-from", "CD"},
         {"DOS_FAULTS=read:KVA.EXE:40000"},
         BANNER + KVA_GONE + TEAMS_OK + README_OK + REPAIRED(0) + ONE_GONE,
         "filevet: KVA.EXE: No such file or directory\n"
         "filevet: KVA.EXE: not repaired: copy in <CD>: Input/output error\n",
         1,
         TITLE + "KVA.EXE was not found.\n\r",
         "FILEVET.DAT FILEVET.LOG data/ data/teams.dat readme.txt "},
        {"a disk full while the copy is written leaves the old file",
         SETUP({{"inst/kva.exe", BAD_BIG}}),
         {"--repair-from", "CD"},
         {"DOS_FAULTS=write:FILEVET.$00:40000"},
         BANNER + KVA_BAD + TEAMS_OK + README_OK + REPAIRED(0) + ONE_BAD,
         "filevet: KVA.EXE: not repaired: FILEVET.$00: No space left on device\n",
         1,
         TITLE + "KVA.EXE is corrupted.\n\r",
         CLEAN_AFTER,
         {{"inst/kva.exe", BAD_BIG}}},
        {"a disk full while a missing file is written leaves no directory made for it",
         {{"inst/FILEVET.DAT", RECORD("DATA\\SUB\\TEAMS.DAT", BITWISE_FILE_CRC(MID))},
          {"cd/DATA/SUB/TEAMS.DAT", MID}},
         {"--repair-from", "CD"},
         {"DOS_FAULTS=write:FILEVET.$00:100"},
         BANNER + "Checking: DATA\\SUB\\TEAMS.DAT NOT FOUND!!!\r\n" + REPAIRED(0) + ONE_GONE,
         "filevet: DATA\\SUB\\TEAMS.DAT: No such file or directory\n"
         "filevet: DATA\\SUB\\TEAMS.DAT: not repaired: FILEVET.$00: No space left on device\n",
         1,
         TITLE + "DATA\\SUB\\TEAMS.DAT was not found.\n\r",
         "FILEVET.DAT FILEVET.LOG "},
        {"the file-size limit while the copy is written leaves the old file",
         SETUP({{"inst/kva.exe", BAD_BIG}}),
         {"--repair-from", "CD"},
         {},
         BANNER + KVA_BAD + TEAMS_OK + README_OK + REPAIRED(0) + ONE_BAD,
         "filevet: KVA.EXE: not repaired: FILEVET.$00: No space left on device\n",
         1,
         TITLE + "KVA.EXE is corrupted.\n\r",
         CLEAN_AFTER,
         {{"inst/kva.exe", BAD_BIG}},
         {},
         true,
         50000},
        {"Ctrl-C while the copy is written: the old file, no temporary file, the signal's status",
         SETUP({{"inst/kva.exe", BAD_BIG}}),
         {"--repair-from", "CD"},
         {"DOS_FAULTS=interrupt:FILEVET.$00"},
         UNCHECKED,
         UNCHECKED,
         128 + SIGINT,
         TITLE,
         CLEAN_AFTER,
         {{"inst/kva.exe", BAD_BIG}},
         {},
         true},
        {"Ctrl-C while a missing file and its directory are made: neither is left",
         SETUP({}, true, "inst/data/"),
         {"--repair-from", "CD"},
         {"DOS_FAULTS=interrupt:FILEVET.$00"},
         UNCHECKED,
         UNCHECKED,
         128 + SIGINT,
         TITLE,
         "FILEVET.DAT FILEVET.LOG kva.exe readme.txt ",
         {},
         {},
         true},
        {"a target that is a link to outside is not written through",
         SETUP({{"outside/kva.exe", BAD_BIG}, {"inst/kva.exe->../outside/kva.exe"}}, true,
               "inst/kva.exe"),
         {"--repair-from", "CD"},
         {},
         BANNER + KVA_BAD + TEAMS_OK + README_OK + REPAIRED(0) + ONE_BAD,
         "filevet: KVA.EXE: not repaired: a symbolic link, never written through\n",
         1,
         TITLE + "KVA.EXE is corrupted.\n\r",
         "FILEVET.DAT FILEVET.LOG data/ data/teams.dat kva.exe-> readme.txt ",
         {{"outside/kva.exe", BAD_BIG}},
         {},
         true},
        {"a directory where the file should be is not replaced",
         SETUP({{"inst/kva.exe/"}}, true, "inst/kva.exe"),
         {"--repair-from", "CD"},
         {},
         BANNER + KVA_GONE + TEAMS_OK + README_OK + REPAIRED(0) + ONE_GONE,
         UNCHECKED,
         1,
         TITLE + "KVA.EXE was not found.\n\r",
         "FILEVET.DAT FILEVET.LOG data/ data/teams.dat kva.exe/ readme.txt "},
        {"several files repaired, one not: the count and the advice",
         SETUP(
             {{"inst/kva.exe", BAD_BIG}, {"inst/data/teams.dat", BAD_MID}, {"cd/README.TXT", "x"}},
             true, "inst/readme.txt"),
         {"--repair-from", "CD"},
         {},
         UNCHECKED,
         "filevet: README.TXT: No such file or directory\n"
         "filevet: README.TXT: not repaired: copy in <CD>: its checksum is not the recorded one\n",
         1,
         TITLE + "KVA.EXE is corrupted.\n\rKVA.EXE was repaired.\n\r" +
             "DATA\\TEAMS.DAT is corrupted.\n\rDATA\\TEAMS.DAT was repaired.\n\r" +
             "README.TXT was not found.\n\r",
         "FILEVET.DAT FILEVET.LOG data/ data/teams.dat kva.exe ",
         {{"inst/kva.exe", BIG}, {"inst/data/teams.dat", MID}}},
    });
}

// Quiet: a good file shows nothing, a problem its whole line (its dots too), a repair and the
// verdict as ever; with the check, --verify and --repair-from alike, in any order.
TEST(Filevet, QuietShowsOnlyTheProblems) {
    RUN_REPAIRS({
        {"a clean quiet check",
         SETUP(),
         {"-q"},
         {},
         BANNER + ALL_CLEAR,
         "",
         0,
         TITLE + VALID_LINE,
         CLEAN_AFTER},
        {"a quiet check with a problem",
         SETUP({{"inst/kva.exe", BAD_BIG}}),
         {"--quiet"},
         {},
         BANNER + KVA_BAD + ONE_BAD,
         "",
         1,
         TITLE + "KVA.EXE is corrupted.\n\r",
         CLEAN_AFTER},
        {"a quiet verification, the option after",
         SETUP({}, true, "inst/kva.exe"),
         {"--verify", "--quiet"},
         {},
         BANNER + KVA_GONE + ADVICE + "  1 files were not found.\r\n",
         "filevet: KVA.EXE: No such file or directory\n",
         1,
         ABSENT,
         "FILEVET.DAT data/ data/teams.dat readme.txt "},
        {"a quiet repair",
         SETUP({{"inst/kva.exe", BAD_BIG}}),
         {"-q", "--repair-from", "CD"},
         {},
         BANNER + KVA_REPAIRED + REPAIRED(1) + ALL_CLEAR,
         "",
         0,
         REPAIR_LOG + VALID_LINE,
         CLEAN_AFTER,
         {{"inst/kva.exe", BIG}}},
        {"--repair-from=DIR, quiet after",
         SETUP({{"inst/kva.exe", BAD_BIG}}),
         {"--repair-from=CD", "-q"},
         {},
         BANNER + KVA_REPAIRED + REPAIRED(1) + ALL_CLEAR,
         "",
         0,
         REPAIR_LOG + VALID_LINE,
         CLEAN_AFTER,
         {{"inst/kva.exe", BIG}}},
    });
}

// Refused before anything is opened: no banner, no log, status 2, one line on standard error.
TEST(Filevet, RepairCommandLinesRefused) {
    RUN_REPAIRS({
        {"--repair-from without DIR",
         SETUP(),
         {"--repair-from"},
         {},
         "",
         "filevet: option '--repair-from' requires an argument\n",
         2,
         ABSENT,
         "FILEVET.DAT data/ data/teams.dat kva.exe readme.txt "},
        {"a DIR that is not a directory",
         SETUP(),
         {"--repair-from", "FILEVET.DAT"},
         {},
         "",
         "filevet: FILEVET.DAT: Not a directory\n",
         2,
         ABSENT,
         "FILEVET.DAT data/ data/teams.dat kva.exe readme.txt "},
        {"a DIR that is not there",
         SETUP(),
         {"-q", "--repair-from", "nowhere"},
         {},
         "",
         "filevet: nowhere: No such file or directory\n",
         2,
         ABSENT,
         "FILEVET.DAT data/ data/teams.dat kva.exe readme.txt "},
        {"with --verify",
         SETUP(),
         {"--verify", "--repair-from", "CD"},
         {},
         "",
         "filevet: --repair-from cannot go with --verify, which changes nothing\n",
         2,
         ABSENT,
         "FILEVET.DAT data/ data/teams.dat kva.exe readme.txt "},
        {"twice",
         SETUP(),
         {"--repair-from", "CD", "--repair-from", "CD"},
         {},
         "",
         "filevet: option '--repair-from' given twice\n",
         2,
         ABSENT,
         "FILEVET.DAT data/ data/teams.dat kva.exe readme.txt "},
        {"an unknown option after",
         SETUP(),
         {"-q", "--bogus"},
         {},
         "",
         "filevet: unrecognized option '--bogus'\n",
         2,
         ABSENT,
         "FILEVET.DAT data/ data/teams.dat kva.exe readme.txt "},
        {"an operand after",
         SETUP(),
         {"--quiet", "x"},
         {},
         "",
         "filevet: extra operand 'x'\n",
         2,
         ABSENT,
         "FILEVET.DAT data/ data/teams.dat kva.exe readme.txt "},
        {"--quiet after another first argument still counts for nothing",
         SETUP(),
         {"x", "-q"},
         {},
         BANNER + KVA_OK + TEAMS_OK + README_OK + ALL_CLEAR,
         "",
         0,
         TITLE + VALID_LINE,
         CLEAN_AFTER},
    });
}

#ifdef __linux__
// The directory a target is in swapped for a link to outside right after the check opened
// the target there (as soon as the system tells of the open): the repair goes to the
// directory the check looked in, never through the link. Many rounds, each swap racing the
// repair; nothing outside is ever written.
TEST(Races, RepairWritesNothingOutside) {
    POSIX_ONLY("the swap of a directory for a symbolic link is the POSIX layer's race");
    for (int round = 0; round < 30; round++) {
        SCRATCH dir;
        BUILD(dir.path, SETUP({{"inst/data/teams.dat", BAD_MID},
                               {"outside/teams.dat", BAD_MID},
                               {"inst/link->../outside"}}));
        std::string outside = SNAPSHOT(dir / "outside");
        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, (dir / "inst/data").c_str(), IN_OPEN), 0);
        std::atomic<bool> swapped(false);
        std::thread swapper([&] {
            alignas(struct inotify_event) char buf[4096];
            while (true) {
                ssize_t n = read(watch, buf, sizeof buf);
                if (n <= 0)
                    return;
                for (char *p = buf; p < buf + n;) {
                    auto *e = reinterpret_cast<struct inotify_event *>(p);
                    if (e->len > 0 && std::string(e->name) == "teams.dat") {
                        // The installation's data and the link change places.
                        rename((dir / "inst/data").c_str(), (dir / "inst/real").c_str());
                        rename((dir / "inst/link").c_str(), (dir / "inst/data").c_str());
                        swapped = true;
                        return;
                    }
                    p += sizeof(struct inotify_event) + e->len;
                }
            }
        });
        RESULT r = RUN(FILEVET, {"--repair-from", dir / "cd"}, dir / "inst", "", {"TZ=UTC0"});
        close(watch);
        swapper.join();
        EXPECT_TRUE(swapped) << "round " << round;
        EXPECT_EQ(SNAPSHOT(dir / "outside"), outside) << "round " << round << ": " << r.out;
        EXPECT_EQ(READ_FILE(dir / "inst/real/teams.dat"), MID) << "round " << round;
        EXPECT_EQ(TREE(dir.path).find("FILEVET.$"), std::string::npos) << "round " << round;
    }
}
#endif

} // namespace
