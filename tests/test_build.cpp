// FILEVET's build and the layer's temporary files end to end: the database is replaced whole
// or not at all (a full disk, a read error, a signal part-way), the one replaced is kept as
// FILEVET.BAK, a database that is a link is replaced where it leads; a signal during a
// repair or a list written by filevet-mklst leaves no temporary file either; ours left by a
// run that was killed are removed by the next one, and one a live run holds is left alone.
// Arguments with control bytes are shown with "?" in every program's refusals.
#include "harness.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string &BANNER = FILEVET_BANNER;
const std::string GETTING = BANNER + "Getting files\r\n";
const std::string BIG = PATTERN_BYTES(70000, 1), SMALL = "readme\n";
const std::string OLD = RECORD("KVA.EXE", 1234) + RECORD("GONE.DAT", 99);
const std::string NEW =
    RECORD("KVA.EXE", REFERENCE_FILE_CRC(BIG)) + RECORD("README.TXT", REFERENCE_FILE_CRC(SMALL));
const std::string KEPT_AS_BAK =
    "filevet: FILEVET.DAT: the database replaced is kept as FILEVET.BAK\n";
const std::string KVA_LINE =
    "File:      KVA.EXE  CRC: " + std::to_string(static_cast<int16_t>(REFERENCE_FILE_CRC(BIG))) +
    "\r\n";
const std::string README_LINE =
    "File:   README.TXT  CRC: " + std::to_string(static_cast<int16_t>(REFERENCE_FILE_CRC(SMALL))) +
    "\r\n";
const std::string STALE = "a temporary file left by an earlier run, removed";
const std::string GETTING_ALL = GETTING + KVA_LINE + README_LINE;

std::vector<ITEM> WITH(std::vector<ITEM> items, const std::vector<ITEM> &more) {
    items.insert(items.end(), more.begin(), more.end());
    return items;
}
// An installation with a list of two files and an old database.
const std::vector<ITEM> TREE_ = {{"FILEVET.LST", LIST({"KVA.EXE", "README.TXT"})},
                                 {"FILEVET.DAT", OLD},
                                 {"kva.exe", BIG, STAMP},
                                 {"readme.txt", SMALL, STAMP}};
// The same with no database: for one that is a link.
const std::vector<ITEM> NO_DATABASE = {{"FILEVET.LST", LIST({"KVA.EXE", "README.TXT"})},
                                       {"kva.exe", BIG, STAMP},
                                       {"readme.txt", SMALL, STAMP}};
const std::string AS_IT_WAS = "FILEVET.DAT FILEVET.LST kva.exe readme.txt ";
const std::string BUILT = "FILEVET.BAK FILEVET.DAT FILEVET.LST kva.exe readme.txt ";
const char *const POSIX_WHY = "a signal's status, a link, a device: POSIX's";

// The signals that would end the program, each sent to it (by the faults) as the second
// listed file is opened, when the first one's record is in the temporary file already.
struct ENDING {
    const char *name;
    int number;
};
const ENDING ENDINGS[] = {{"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
                          {"SIGQUIT", SIGQUIT}, {"SIGXCPU", SIGXCPU}, {"SIGALRM", SIGALRM},
                          {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2}, {"SIGVTALRM", SIGVTALRM},
                          {"SIGPROF", SIGPROF}};

TABLE(Filevet, TheDatabaseIsReplacedWholeOrNotAtAll, FILEVET) {
    std::vector<CASE> cases = {
        CASE("built: the database replaced is kept as FILEVET.BAK")
            .TREE(WITH(TREE_, {{"FILEVET.BAK", "older"}}))
            .ARGS({"-57"})
            .OUT(GETTING + KVA_LINE + README_LINE)
            .ERR(KEPT_AS_BAK + BUILD_TOTALS(2, 0))
            .STATUS(0)
            .LEFT(BUILT)
            .FILE("FILEVET.DAT", NEW)
            .FILE("FILEVET.BAK", OLD),
        CASE("built where there was no database: none kept")
            .TREE(NO_DATABASE)
            .ARGS({"-57"})
            .ERR(BUILD_TOTALS(2, 0))
            .STATUS(0)
            .LEFT(AS_IT_WAS)
            .FILE("FILEVET.DAT", NEW),
        CASE("a full disk part-way: the old database byte for byte, no temporary file")
            .TREE(TREE_)
            .ARGS({"-57"})
            .ENV({"DOS_FAULTS=write:FILEVET.$00:40"})
            .OUT(GETTING + KVA_LINE + README_LINE + "Error writing to FILEVET.DAT\r\n")
            .ERR("filevet: FILEVET.DAT: No space left on device\n")
            .STATUS(2)
            .LEFT(AS_IT_WAS)
            .FILE("FILEVET.DAT", OLD),
        CASE("a list that cannot be read to its end: the old database, no temporary file")
            .TREE(
                WITH(TREE_, {{"FILEVET.LST", LIST(std::vector<std::string>(1100, "README.TXT"))}}))
            .ARGS({"-57"})
            .ENV({"DOS_FAULTS=read:FILEVET.LST:32800"})
            .OUT_BEGINS(GETTING + README_LINE)
            .ERR("filevet: FILEVET.LST: Input/output error\n")
            .STATUS(2)
            .LEFT(AS_IT_WAS)
            .FILE("FILEVET.DAT", OLD),
        CASE("Ctrl-C part-way: the old database, no temporary file")
            .TREE(TREE_)
            .ARGS({"-57"})
            .ENV({"DOS_FAULTS=signal:README.TXT:2"})
            .LEFT(AS_IT_WAS)
            .FILE("FILEVET.DAT", OLD),
        CASE("a signal as the temporary file is made: the old database, no temporary file")
            .TREE(TREE_)
            .ARGS({"-57"})
            .ENV({"DOS_FAULTS=signal:FILEVET.$00:15"})
            .STATUS(128 + 15)
            .LEFT(AS_IT_WAS)
            .FILE("FILEVET.DAT", OLD)
            .NOT_FOR_WINDOWS(POSIX_WHY),
        CASE("a signal as the old database is kept: neither temporary file is left")
            .TREE(TREE_)
            .ARGS({"-57"})
            .ENV({"DOS_FAULTS=signal:FILEVET.$01:15"})
            .STATUS(128 + 15)
            .LEFT(AS_IT_WAS)
            .FILE("FILEVET.DAT", OLD)
            .NOT_FOR_WINDOWS(POSIX_WHY),
        // Under wine too: a POSIX link to a file is the file to a Windows program there, and
        // the handle's final name is where it leads, which the Windows build follows.
        CASE("a database that is a link: the file it leads to is replaced, kept beside it")
            .TREE(WITH(NO_DATABASE, {{"db/real.dat", OLD}, {"FILEVET.DAT->db/real.dat"}}))
            .ARGS({"-57"})
            .ERR(KEPT_AS_BAK + BUILD_TOTALS(2, 0))
            .STATUS(0)
            .LEFT("FILEVET.DAT-> FILEVET.LST db/ db/FILEVET.BAK db/real.dat kva.exe readme.txt ")
            .FILE("db/real.dat", NEW)
            .FILE("db/FILEVET.BAK", OLD),
        CASE("a database that is a link to a link: the last one's file is replaced")
            .TREE(WITH(
                NO_DATABASE,
                {{"db/real.dat", OLD}, {"db/step.dat->real.dat"}, {"FILEVET.DAT->db/step.dat"}}))
            .ARGS({"-57"})
            .ERR(KEPT_AS_BAK + BUILD_TOTALS(2, 0))
            .STATUS(0)
            .LEFT("FILEVET.DAT-> FILEVET.LST db/ db/FILEVET.BAK db/real.dat db/step.dat-> "
                  "kva.exe readme.txt ")
            .FILE("db/real.dat", NEW),
        CASE("a database that is a link to a full device is written through, its failure said")
            .TREE(WITH(NO_DATABASE, {{"FILEVET.DAT->/dev/full"}}))
            .ARGS({"-57"})
            .OUT(GETTING + KVA_LINE + "Error writing to FILEVET.DAT\r\n")
            .ERR("filevet: FILEVET.DAT: No space left on device\n")
            .STATUS(2)
            .LEFT("FILEVET.DAT-> FILEVET.LST kva.exe readme.txt ")
            .NOT_FOR_WINDOWS(POSIX_WHY)
            .SKIP_IF(access("/dev/full", W_OK) != 0, "no /dev/full here"),
        CASE("a temporary file of ours left by a killed run is removed, and said")
            .TREE(WITH(TREE_, {{"FILEVET.$00", "left"},
                               {"FILEVET.$07", "left"},
                               {"FILEVET.$0", "theirs"},
                               {"FILEVET.$100", "theirs"},
                               {"FILEVET.$AB", "theirs"}}))
            .ARGS({"-57"})
            .ERR("filevet: FILEVET.$00: " + STALE + "\nfilevet: FILEVET.$07: " + STALE + "\n" +
                 KEPT_AS_BAK + BUILD_TOTALS(2, 0))
            .STATUS(0)
            .LEFT("FILEVET.$0 FILEVET.$100 FILEVET.$AB " + BUILT)
            .FILE("FILEVET.DAT", NEW),
    };
    for (const ENDING &e : ENDINGS)
        cases.push_back(CASE(std::string(e.name) + " part-way: the old database, no temporary file")
                            .TREE(TREE_)
                            .ARGS({"-57"})
                            .ENV({"DOS_FAULTS=signal:README.TXT:" + std::to_string(e.number)})
                            .ERR("")
                            .STATUS(128 + e.number)
                            .LEFT(AS_IT_WAS)
                            .FILE("FILEVET.DAT", OLD)
                            .NOT_FOR_WINDOWS(POSIX_WHY));
    // Ignored from the start: a full pipe and the file-size limit come back as failed writes.
    for (const ENDING &e : {ENDING{"SIGPIPE", SIGPIPE}, ENDING{"SIGXFSZ", SIGXFSZ}})
        cases.push_back(CASE(std::string(e.name) + " part-way is ignored: the database is built")
                            .TREE(TREE_)
                            .ARGS({"-57"})
                            .ENV({"DOS_FAULTS=signal:README.TXT:" + std::to_string(e.number)})
                            .OUT(GETTING_ALL)
                            .STATUS(0)
                            .LEFT(BUILT)
                            .FILE("FILEVET.DAT", NEW)
                            .NOT_FOR_WINDOWS(POSIX_WHY));
    return cases;
}

// A repair's temporary file and the directory made for it, removed by each signal that would
// end the program, which then ends by it.
TABLE(Filevet, EverySignalDuringARepairLeavesNothing, FILEVET) {
    const std::string mid = PATTERN_BYTES(40000, 2);
    const std::vector<ITEM> tree = {
        {"FILEVET.DAT", RECORD("DATA\\TEAMS.DAT", REFERENCE_FILE_CRC(mid))}};
    std::vector<CASE> cases;
    for (const ENDING &e : ENDINGS)
        cases.push_back(CASE(std::string(e.name) +
                             " as a missing file is written: neither it nor its "
                             "directory is left")
                            .TREE(tree)
                            .BESIDE({{"cd/DATA/TEAMS.DAT", mid}})
                            .ARGS({"--repair-from", "%O/cd"})
                            .ENV({"DOS_FAULTS=signal:FILEVET.$00:" + std::to_string(e.number)})
                            .STATUS(128 + e.number)
                            .LEFT("FILEVET.DAT FILEVET.LOG ")
                            .NOT_FOR_WINDOWS(POSIX_WHY));
    return cases;
}

// What a signal ignored when the program started (nohup, trap '' in a shell) stays: ignored,
// and the repair goes on to its end.
TEST(Filevet, ASignalIgnoredAtTheStartStaysIgnored) {
    POSIX_ONLY("a signal ignored by the shell");
    const std::string mid = PATTERN_BYTES(40000, 2);
    for (const char *sig : {"USR1", "TERM", "HUP"}) {
        SCRATCH dir;
        BUILD(dir.path, {{"inst/FILEVET.DAT", RECORD("DATA\\TEAMS.DAT", REFERENCE_FILE_CRC(mid))},
                         {"cd/DATA/TEAMS.DAT", mid}});
        int number = std::string(sig) == "USR1"   ? SIGUSR1
                     : std::string(sig) == "TERM" ? SIGTERM
                                                  : SIGHUP;
        std::string script = std::string("trap '' ") + sig + "; exec \"$0\" \"$@\"";
        RESULT r = RUN_IN_SHELL(script.c_str(), FILEVET_SEAM, {"--repair-from", dir.path + "/cd"},
                                dir.path + "/inst", "",
                                {"DOS_FAULTS=signal:FILEVET.$00:" + std::to_string(number)});
        EXPECT_EQ(r.status, 0) << sig << ": " << r.out << r.err;
        EXPECT_EQ(TREE(dir.path + "/inst"), "DATA/ DATA/TEAMS.DAT FILEVET.DAT FILEVET.LOG ") << sig;
    }
}

// filevet-mklst -o: a signal while the list is written leaves the old list and nothing else.
TEST(Mklst, ASignalWhileTheListIsWrittenLeavesTheOldList) {
    POSIX_ONLY(POSIX_WHY);
    for (int number : {SIGINT, SIGTERM, SIGQUIT, SIGUSR2}) {
        SCRATCH dir;
        BUILD(dir.path, {{"FILEVET.LST", "old"}});
        RESULT r = RUN(MKLST_SEAM, {"-o", "FILEVET.LST"}, dir.path, "KVA.EXE\n",
                       {"DOS_FAULTS=signal:FILEVET.$00:" + std::to_string(number)});
        EXPECT_EQ(r.status, 128 + number);
        EXPECT_EQ(TREE(dir.path), "FILEVET.LST ") << number;
        EXPECT_EQ(READ_FILE(dir / "FILEVET.LST"), "old") << number;
    }
}

// A process that holds a file locked as a live run holds its temporary file, until told.
struct HOLDER {
    pid_t pid = -1;
    int go = -1;
    HOLDER(const std::string &path) {
        int ready[2], wait[2];
        if (pipe(ready) != 0 || pipe(wait) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(wait[1]);
            close(ready[0]);
            int fd = open(path.c_str(), O_RDWR);
            char c = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1 || read(wait[0], &c, 1) < 0)
                _exit(1);
            _exit(0);
        }
        close(ready[1]);
        close(wait[0]);
        go = wait[1];
        char c = 'n';
        if (read(ready[0], &c, 1) != 1 || c != 'y')
            ADD_FAILURE() << "the file was not locked";
        close(ready[0]);
    }
    ~HOLDER() {
        close(go);
        int status;
        waitpid(pid, &status, 0);
    }
};

// One of ours that a live run holds locked is left alone, by the build and by the list maker,
// which then write under the next name.
TEST(Filevet, ATemporaryFileHeldByALiveRunIsLeftAlone) {
    POSIX_ONLY("the lock is taken with flock");
    SCRATCH dir;
    BUILD(dir.path, WITH(TREE_, {{"FILEVET.$00", "live"}}));
    HOLDER live(dir.path + "/FILEVET.$00");
    RESULT r = RUN(FILEVET, {"-57"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, KEPT_AS_BAK + BUILD_TOTALS(2, 0));
    EXPECT_EQ(TREE(dir.path), "FILEVET.$00 " + BUILT);
    EXPECT_EQ(READ_FILE(dir / "FILEVET.$00"), "live");
    EXPECT_EQ(READ_FILE(dir / "FILEVET.DAT"), NEW);
    r = RUN(MKLST, {"-o", "FILEVET.LST"}, dir.path, "KVA.EXE\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(TREE(dir.path), "FILEVET.$00 " + BUILT);
    EXPECT_EQ(READ_FILE(dir / "FILEVET.LST"), LIST({"KVA.EXE"}));
}

// Left by a run that was killed: removed by the list maker's next run, and by a repair's
// in the directory it writes in.
TEST(Filevet, AStaleTemporaryFileIsRemovedByTheNextRunThatWritesThere) {
    SCRATCH dir;
    BUILD(dir.path, {{"FILEVET.LST", "old"}, {"FILEVET.$03", "left"}});
    RESULT r = RUN(MKLST, {"-o", "FILEVET.LST"}, dir.path, "KVA.EXE\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, HOST_LINES("filevet-mklst: FILEVET.$03: " + STALE + "\n"));
    EXPECT_EQ(TREE(dir.path), "FILEVET.LST ");
    SCRATCH repair;
    BUILD(repair.path, {{"inst/FILEVET.DAT", RECORD("DATA\\KVA.EXE", REFERENCE_FILE_CRC(BIG))},
                        {"inst/data/kva.exe", "damaged"},
                        {"inst/data/FILEVET.$00", "left"},
                        {"cd/DATA/KVA.EXE", BIG}});
    r = RUN(FILEVET, {"--repair-from", HOST_PATH(repair.path + "/cd")}, repair.path + "/inst");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, HOST_LINES("filevet: FILEVET.$00: " + STALE + "\n" +
                                "filevet: DATA\\KVA.EXE: repaired: its checksum differed from the "
                                "record\n" +
                                TOTALS(0, 0, 0, 1)));
    EXPECT_EQ(TREE(repair.path + "/inst"), "FILEVET.DAT FILEVET.LOG data/ data/kva.exe ");
}

// A control byte of an argument is a "?" in every refusal: one line each, no escape sequence
// reaching the terminal.
TABLE(Filevet, ControlBytesOfArguments, FILEVET) {
    return {
        CASE("a newline in an unknown option")
            .ARGS({"--bo\ngus"})
            .OUT("")
            .ERR("filevet: unrecognized option '--bo?gus'\n")
            .STATUS(2)
            .UNCHANGED(),
        CASE("an escape in an extra operand")
            .ARGS({"--verify", "\x1b[2J"})
            .OUT("")
            .ERR("filevet: extra operand '?[2J'\n")
            .STATUS(2)
            .UNCHANGED(),
        CASE("an option after -57 with a tab")
            .ARGS({"-57", "--x\ty"})
            .OUT("")
            .ERR("filevet: --x?y: the build (-57) takes no options\n")
            .STATUS(2)
            .UNCHANGED(),
        CASE("a directory to repair from with a newline and a delete")
            .ARGS({"--repair-from", "no\nsuch\x7f"})
            .OUT("")
            .ERR("filevet: no?such?: No such file or directory\n")
            .STATUS(2)
            .UNCHANGED(),
        CASE("an empty directory to repair from")
            .ARGS({"--repair-from", ""})
            .OUT("")
            .ERR("filevet: --repair-from: the directory named is empty\n")
            .STATUS(2)
            .UNCHANGED(),
        CASE("an empty directory to repair from after the sign")
            .ARGS({"--repair-from="})
            .OUT("")
            .ERR("filevet: --repair-from: the directory named is empty\n")
            .STATUS(2)
            .UNCHANGED(),
    };
}

TABLE(Savehunt, ControlBytesOfArguments, SAVEHUNT) {
    return {
        CASE("a newline in an unknown long option")
            .ARGS({"--x\ny"})
            .OUT("")
            .ERR("savehunt: unrecognized option '--x?y'\n")
            .STATUS(2)
            .UNCHANGED(),
        CASE("an escape in an operand")
            .ARGS({"a\x1b]0;b"})
            .OUT("")
            .ERR("savehunt: 'a?]0;b': not an option (savehunt works in the current directory)\n")
            .STATUS(2)
            .UNCHANGED(),
        CASE("a carriage return in an unknown switch")
            .ARGS({"-q\r"})
            .OUT("")
            .ERR("savehunt: invalid option '-q?'\n")
            .STATUS(2)
            .UNCHANGED(),
    };
}

TABLE(Mklst, ControlBytesOfArguments, MKLST) {
    return {
        CASE("a newline in an unknown option")
            .ARGS({"-x\ny"})
            .OUT("")
            .ERR("filevet-mklst: -x?y: unknown option (see filevet-mklst --help)\n")
            .STATUS(2)
            .UNCHANGED(),
        CASE("an escape in an output name that is refused")
            .ARGS({"-o", "a/\x1b[1m"})
            .OUT("")
            .ERR("filevet-mklst: a/?[1m: not a file of the current directory (see "
                 "filevet-mklst --help)\n")
            .STATUS(2)
            .UNCHANGED(),
    };
}

} // namespace
