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
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string &BANNER = FILEVET_BANNER, &TITLE = LOG_TITLE;

// The sizes decide the dots a check prints, one for each started 32768 bytes: 70000 bytes give
// three, 40000 give two and the seven of SMALL give one. The two larger sizes also leave room for
// a fault or a size limit to strike part of the way through a file, as the cases with 40000 and
// 50000 do. The differing second arguments keep BIG and MID from being the same pattern.
const std::string BIG = PATTERN_BYTES(70000, 1), MID = PATTERN_BYTES(40000, 2), SMALL = "readme\n";
// The record order is the order of every expected transcript built on this database: KVA.EXE, then
// DATA\TEAMS.DAT, then README.TXT. Names are recorded in upper case with a backslash, while SETUP
// installs them in lower case, so each lookup has to bridge the difference in spelling.
const std::string DATABASE = RECORD("KVA.EXE", REFERENCE_FILE_CRC(BIG)) +
                             RECORD("DATA\\TEAMS.DAT", REFERENCE_FILE_CRC(MID)) +
                             RECORD("README.TXT", REFERENCE_FILE_CRC(SMALL));
std::string DAMAGED(const std::string &bytes) {
    std::string d = bytes;
    // One bit is flipped in the middle and the length stays the same, so the size of the file
    // cannot give the damage away. The input must hold at least one byte. A second call on the
    // same length undoes the first. In the case that uses DAMAGED(BAD_BIG + "x"), 70001 / 2 is
    // 35000, the same index as 70000 / 2, so that copy is the good BIG with one byte too many.
    d[d.size() / 2] ^= 0x20;
    return d;
}
const std::string BAD_BIG = DAMAGED(BIG), BAD_MID = DAMAGED(MID);

// The installation (lower-case names, as unpacked by a modern tool) in "inst", the media's
// copies (upper-case names, as a CD-ROM without extensions shows them) in "cd".
// without: an installed file left out, or "inst/data/" its directory too.
std::vector<ITEM> SETUP(std::vector<ITEM> more = {}, bool with_cd = true,
                        const std::string &without = "") {
    // Later items with the same name are meant to win: a case passes its damaged "inst/kva.exe" in
    // more, which is appended last, over the good one listed here. The order of the insertions
    // below therefore matters.
    std::vector<ITEM> all = {{"inst/FILEVET.DAT", DATABASE}};
    // The test on the name is a prefix match, so "inst/data/" drops the file below it and with it
    // the only item here that would bring the directory into being. An empty string is a prefix of
    // every name, hence the separate test for it, without which nothing would be installed.
    for (const ITEM &item : std::vector<ITEM>{{"inst/kva.exe", BIG, STAMP},
                                              {"inst/data/teams.dat", MID, STAMP},
                                              {"inst/readme.txt", SMALL, STAMP}})
        if (without.empty() || item.name.rfind(without, 0) != 0)
            all.push_back(item);
    // The media's directory is listed even when no copies go into it. Without it a case with
    // with_cd false would be refused for a DIR that is not there, with status 2, and would not
    // reach the missing copy.
    all.push_back({"cd/"});
    // The copies are dated 99 past the recorded STAMP, so a repaired file that took over its
    // copy's date could be told from one dated as recorded.
    if (with_cd)
        all.insert(all.end(), {{"cd/KVA.EXE", BIG, STAMP + 99},
                               {"cd/DATA/TEAMS.DAT", MID, STAMP + 99},
                               {"cd/README.TXT", SMALL, STAMP + 99}});
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// Names are set right-aligned in twelve columns after one space: KVA.EXE has seven letters and
// gets five more spaces. DATA\TEAMS.DAT has fourteen and pushes the rest of its line to the right,
// uncut. The three dots are those of BIG's 70000 bytes.
const std::string KVA_OK = "Checking:      KVA.EXE ...OK\r\n";
const std::string TEAMS_OK = "Checking: DATA\\TEAMS.DAT ..OK\r\n";
const std::string README_OK = "Checking:   README.TXT .OK\r\n";
// The repair's outcome is added to the line the check has already begun. A repair that fails adds
// nothing there, so its line is the same as in a check without a repair, and the reason is on
// standard error.
const std::string KVA_REPAIRED = "Checking:      KVA.EXE ...CORRUPTED!!! repaired\r\n";
const std::string KVA_BAD = "Checking:      KVA.EXE ...CORRUPTED!!!\r\n";
// A missing file has no dots, since no block of it was read.
const std::string KVA_GONE_REPAIRED = "Checking:      KVA.EXE NOT FOUND!!! repaired\r\n";
const std::string KVA_GONE = "Checking:      KVA.EXE NOT FOUND!!!\r\n";
// The word "files" stays for a count of one, and the line is expected with 0 as well, whenever a
// repair was asked for and the run came to its end.
std::string REPAIRED(int n) {
    return "\r\n  " + std::to_string(n) + " files were repaired from %O/cd.\r\n";
}
// The line for corrupted files has an empty line before it and the one for missing files does not,
// so the two strings differ in more than their words.
const std::string ONE_BAD = ADVICE + "\r\n  1 files are corrupted.\r\n" + RECORDED;
const std::string ONE_GONE = ADVICE + "  1 files were not found.\r\n" + RECORDED;
// This is the form of a listing after the run: names in byte order, so upper case comes before
// lower case, a slash after a directory and a space after each entry, the last one too. A stray
// temporary file or an entry respelled by a repair would change the string.
const std::string CLEAN_AFTER = "FILEVET.DAT FILEVET.LOG data/ data/teams.dat kva.exe readme.txt ";

// A case over SETUP's layout: the installation's items ("inst/...") are the tree the program
// runs in, the rest (the media "cd/...", "outside/...") stand beside it and must stay as they
// were (a repair never changes its source); a link to "../X" leads there. "%O/cd" in the
// arguments and messages is the media's host path. With LEFT, no temporary file is left.
CASE REPAIR_CASE(const char *what, const std::vector<ITEM> &all) {
    // The items are parted by their prefix: those below "inst/" lose it and become the program's
    // own directory, the others keep their whole name. The loop takes each item by value because
    // it rewrites the name.
    std::vector<ITEM> tree, beside;
    for (ITEM item : all) {
        if (item.name.rfind("inst/", 0) != 0) {
            beside.push_back(item);
            continue;
        }
        item.name = item.name.substr(5);
        // The installation is laid out as a tree of its own, so "../" in a link would not lead to
        // the items beside it. "kva.exe->../outside/kva.exe" has its arrow at 7; the three
        // characters from 9 are replaced, which gives "kva.exe->%O/outside/kva.exe".
        size_t arrow = item.name.find("->../");
        if (arrow != std::string::npos)
            item.name.replace(arrow + 2, 3, "%O/");
        tree.push_back(item);
    }
    return CASE(what).TREE(tree).BESIDE(beside);
}

// One reason serves every case and test that needs one of these features, so it names all three
// and not the one at hand.
const char *const POSIX_WHY =
    "what it needs is POSIX's (a symbolic link, a file-size limit, a signal's status)";

// A repaired file gets this one line, which holds both the fault and the outcome. A file left
// broken gets KVA_DIFFERS instead, followed by a line with the reason. The two are therefore not
// expected together for the same file.
const std::string MENDED = "filevet: KVA.EXE: repaired: its checksum differed from the record\n";
const std::string KVA_DIFFERS = "filevet: KVA.EXE: checksum differs from the record\n";
// The log keeps both events, the damage and the repair, where standard error joins them in one
// line. Its lines end in "\n\r", the reverse of the console's "\r\n". VALID_LINE is added by the
// cases in which every file is good at the end.
const std::string REPAIR_LOG = TITLE + "KVA.EXE is corrupted.\n\rKVA.EXE was repaired.\n\r";

// The status follows what is left broken: 0 when every problem was repaired, 1 when one remains,
// and 128 + SIGINT, that is 130, for an interrupted run, whose log holds just its title. In TOTALS
// a repaired file moves out of the corrupted or missing count into the last one: one repair among
// three files is (2, 0, 0, 1). When no file has a copy, a single line names the directory to give;
// as soon as one copy is found, each file without one gets its own line, after the repairs.
TABLE(Filevet, RepairFromMedia, FILEVET) {
    // The faults strike while the copy is under way: 40000 and the limit of 50000 both lie below
    // BIG's 70000 bytes, and 100 below MID's 40000. The new bytes go to FILEVET.$00 first, so a
    // failure there must leave the old file whole, and no temporary file or newly made directory
    // behind. In the read fault's case the installed KVA.EXE is left out, so the fault meets the
    // media's copy. The interrupted batch shows that files already copied are not put in place one
    // by one: all three must still hold their damaged bytes.
    return {
        REPAIR_CASE("a damaged file is replaced by its copy, with the recorded date",
                    SETUP({{"inst/kva.exe", BAD_BIG, STAMP + 7}}))
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_REPAIRED + TEAMS_OK + README_OK + REPAIRED(1) + ALL_CLEAR)
            .ERR(MENDED + TOTALS(2, 0, 0, 1))
            .STATUS(0)
            .FILE("FILEVET.LOG", REPAIR_LOG + VALID_LINE)
            .LEFT(CLEAN_AFTER)
            .FILE("kva.exe", BIG)
            .MODE("kva.exe", 0644),
        REPAIR_CASE("a missing file appears, spelled as recorded, dated as recorded",
                    SETUP({}, true, "inst/kva.exe"))
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_GONE_REPAIRED + TEAMS_OK + README_OK + REPAIRED(1) + ALL_CLEAR)
            .ERR("filevet: KVA.EXE: repaired: it was not found\n" + TOTALS(2, 0, 0, 1))
            .STATUS(0)
            .FILE("FILEVET.LOG",
                  TITLE + "KVA.EXE was not found.\n\rKVA.EXE was repaired.\n\r" + VALID_LINE)
            .LEFT("FILEVET.DAT FILEVET.LOG KVA.EXE data/ data/teams.dat readme.txt ")
            .FILE("KVA.EXE", BIG),
        REPAIR_CASE("a missing file and its directory appear in the record's spelling",
                    {{"inst/FILEVET.DAT", DATABASE},
                     {"inst/kva.exe", BIG, STAMP},
                     {"inst/readme.txt", SMALL, STAMP},
                     {"cd/KVA.EXE", BIG},
                     {"cd/DATA/TEAMS.DAT", MID},
                     {"cd/README.TXT", SMALL}})
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_OK + "Checking: DATA\\TEAMS.DAT NOT FOUND!!! repaired\r\n" +
                 README_OK + REPAIRED(1) + ALL_CLEAR)
            .ERR("filevet: DATA\\TEAMS.DAT: repaired: it was not found\n" + TOTALS(2, 0, 0, 1))
            .STATUS(0)
            .FILE("FILEVET.LOG",
                  TITLE + "DATA\\TEAMS.DAT was not found.\n\rDATA\\TEAMS.DAT was repaired.\n\r" +
                      VALID_LINE)
            .LEFT("DATA/ DATA/TEAMS.DAT FILEVET.DAT FILEVET.LOG kva.exe readme.txt ")
            .FILE("DATA/TEAMS.DAT", MID),
        REPAIR_CASE("a read-only target is repaired and stays read-only",
                    SETUP({{"inst/kva.exe!", BAD_BIG}}))
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_REPAIRED + TEAMS_OK + README_OK + REPAIRED(1) + ALL_CLEAR)
            .ERR(MENDED + TOTALS(2, 0, 0, 1))
            .STATUS(0)
            .FILE("FILEVET.LOG", REPAIR_LOG + VALID_LINE)
            .LEFT(CLEAN_AFTER)
            .FILE("kva.exe", BIG)
            .MODE("kva.exe", 0444),
        REPAIR_CASE("copies in lower case, an installation in upper case",
                    {{"inst/FILEVET.DAT", DATABASE},
                     {"inst/KVA.EXE", BAD_BIG},
                     {"inst/DATA/TEAMS.DAT", MID, STAMP},
                     {"inst/README.TXT", SMALL, STAMP},
                     {"cd/kva.exe", BIG},
                     {"cd/data/teams.dat", MID},
                     {"cd/readme.txt", SMALL}})
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_REPAIRED + TEAMS_OK + README_OK + REPAIRED(1) + ALL_CLEAR)
            .ERR(MENDED + TOTALS(2, 0, 0, 1))
            .STATUS(0)
            .FILE("FILEVET.LOG", REPAIR_LOG + VALID_LINE)
            .LEFT("DATA/ DATA/TEAMS.DAT FILEVET.DAT FILEVET.LOG KVA.EXE README.TXT ")
            .FILE("KVA.EXE", BIG),
        REPAIR_CASE("a copy with another checksum is not used",
                    SETUP({{"inst/kva.exe", BAD_BIG}, {"cd/KVA.EXE", DAMAGED(BAD_BIG + "x")}}))
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_BAD + TEAMS_OK + README_OK + REPAIRED(0) + ONE_BAD)
            .ERR(KVA_DIFFERS +
                 "filevet: KVA.EXE: not repaired: copy in %O/cd: its checksum is not the recorded "
                 "one\n" +
                 TOTALS(2, 1, 0, 0))
            .STATUS(1)
            .FILE("FILEVET.LOG", TITLE + "KVA.EXE is corrupted.\n\r")
            .LEFT(CLEAN_AFTER)
            .FILE("kva.exe", BAD_BIG),
        REPAIR_CASE("no copy on the media", SETUP({{"inst/kva.exe", BAD_BIG}}, false))
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_BAD + TEAMS_OK + README_OK + REPAIRED(0) + ONE_BAD)
            .ERR(KVA_DIFFERS +
                 "filevet: %O/cd: no copy of the file to repair: give the CD's top directory, the "
                 "one that holds KVA.EXE\n" +
                 TOTALS(2, 1, 0, 0))
            .STATUS(1)
            .FILE("FILEVET.LOG", TITLE + "KVA.EXE is corrupted.\n\r")
            .LEFT(CLEAN_AFTER)
            .FILE("kva.exe", BAD_BIG),
        REPAIR_CASE("the media are the installation: a file is not its own repair",
                    SETUP({{"inst/kva.exe", BAD_BIG}}, false))
            .ARGS({"--repair-from", "."})
            .OUT(BANNER + KVA_BAD + TEAMS_OK + README_OK +
                 "\r\n  0 files were repaired from ..\r\n" + ONE_BAD)
            .ERR(KVA_DIFFERS +
                 "filevet: KVA.EXE: not repaired: inside ., which is never changed\n" +
                 TOTALS(2, 1, 0, 0))
            .STATUS(1)
            .FILE("FILEVET.LOG", TITLE + "KVA.EXE is corrupted.\n\r")
            .LEFT(CLEAN_AFTER)
            .FILE("kva.exe", BAD_BIG),
        REPAIR_CASE("a copy that cannot be read leaves the file missing, and nothing behind",
                    SETUP({}, true, "inst/kva.exe"))
            .ARGS({"--repair-from", "%O/cd"})
            .ENV({"DOS_FAULTS=read:KVA.EXE:40000"})
            .OUT(BANNER + KVA_GONE + TEAMS_OK + README_OK + REPAIRED(0) + ONE_GONE)
            .ERR("filevet: KVA.EXE: No such file or directory\n"
                 "filevet: KVA.EXE: not repaired: copy in %O/cd: Input/output error\n" +
                 TOTALS(2, 0, 1, 0))
            .STATUS(1)
            .FILE("FILEVET.LOG", TITLE + "KVA.EXE was not found.\n\r")
            .LEFT("FILEVET.DAT FILEVET.LOG data/ data/teams.dat readme.txt "),
        REPAIR_CASE("a disk full while the copy is written leaves the old file",
                    SETUP({{"inst/kva.exe", BAD_BIG}}))
            .ARGS({"--repair-from", "%O/cd"})
            .ENV({"DOS_FAULTS=write:FILEVET.$00:40000"})
            .OUT(BANNER + KVA_BAD + TEAMS_OK + README_OK + REPAIRED(0) + ONE_BAD)
            .ERR(KVA_DIFFERS +
                 "filevet: KVA.EXE: not repaired: FILEVET.$00: No space left on device\n" +
                 TOTALS(2, 1, 0, 0))
            .STATUS(1)
            .FILE("FILEVET.LOG", TITLE + "KVA.EXE is corrupted.\n\r")
            .LEFT(CLEAN_AFTER)
            .FILE("kva.exe", BAD_BIG),
        REPAIR_CASE("a disk full while a missing file is written leaves no directory made for it",
                    {{"inst/FILEVET.DAT", RECORD("DATA\\SUB\\TEAMS.DAT", REFERENCE_FILE_CRC(MID))},
                     {"cd/DATA/SUB/TEAMS.DAT", MID}})
            .ARGS({"--repair-from", "%O/cd"})
            .ENV({"DOS_FAULTS=write:FILEVET.$00:100"})
            .OUT(BANNER + "Checking: DATA\\SUB\\TEAMS.DAT NOT FOUND!!!\r\n" + REPAIRED(0) +
                 ONE_GONE)
            .ERR("filevet: DATA\\SUB\\TEAMS.DAT: No such file or directory\n"
                 "filevet: DATA\\SUB\\TEAMS.DAT: not repaired: FILEVET.$00: No space left on "
                 "device\n" +
                 TOTALS(0, 0, 1, 0))
            .STATUS(1)
            .FILE("FILEVET.LOG", TITLE + "DATA\\SUB\\TEAMS.DAT was not found.\n\r")
            .LEFT("FILEVET.DAT FILEVET.LOG "),
        REPAIR_CASE("the file-size limit while the copy is written leaves the old file",
                    SETUP({{"inst/kva.exe", BAD_BIG}}))
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_BAD + TEAMS_OK + README_OK + REPAIRED(0) + ONE_BAD)
            .ERR(KVA_DIFFERS +
                 "filevet: KVA.EXE: not repaired: FILEVET.$00: No space left on device\n" +
                 TOTALS(2, 1, 0, 0))
            .STATUS(1)
            .FILE("FILEVET.LOG", TITLE + "KVA.EXE is corrupted.\n\r")
            .LEFT(CLEAN_AFTER)
            .FILE("kva.exe", BAD_BIG)
            .FILE_SIZE_LIMIT(50000)
            .NOT_FOR_WINDOWS(POSIX_WHY),
        REPAIR_CASE("Ctrl-C while the copy is written: the old file, no temporary file, the "
                    "signal's status",
                    SETUP({{"inst/kva.exe", BAD_BIG}}))
            .ARGS({"--repair-from", "%O/cd"})
            .ENV({"DOS_FAULTS=interrupt:FILEVET.$00"})
            .STATUS(128 + SIGINT)
            .FILE("FILEVET.LOG", TITLE)
            .LEFT(CLEAN_AFTER)
            .FILE("kva.exe", BAD_BIG)
            .NOT_FOR_WINDOWS(POSIX_WHY),
        REPAIR_CASE("Ctrl-C while a missing file and its directory are made: neither is left",
                    SETUP({}, true, "inst/data/"))
            .ARGS({"--repair-from", "%O/cd"})
            .ENV({"DOS_FAULTS=interrupt:FILEVET.$00"})
            .STATUS(128 + SIGINT)
            .FILE("FILEVET.LOG", TITLE)
            .LEFT("FILEVET.DAT FILEVET.LOG kva.exe readme.txt ")
            .NOT_FOR_WINDOWS(POSIX_WHY),
        REPAIR_CASE("Ctrl-C before a batch is put in place: every file of it as it was",
                    SETUP({{"inst/kva.exe", BAD_BIG},
                           {"inst/data/teams.dat", BAD_MID},
                           {"inst/readme.txt", "damaged\n"}}))
            .ARGS({"--repair-from", "%O/cd"})
            .ENV({"DOS_FAULTS=interrupt:readme.txt"})
            .STATUS(128 + SIGINT)
            .FILE("FILEVET.LOG", TITLE)
            .LEFT(CLEAN_AFTER)
            .FILE("kva.exe", BAD_BIG)
            .FILE("data/teams.dat", BAD_MID)
            .FILE("readme.txt", "damaged\n")
            .NOT_FOR_WINDOWS(POSIX_WHY),
        REPAIR_CASE("a target that is a link to outside is not written through",
                    SETUP({{"outside/kva.exe", BAD_BIG}, {"inst/kva.exe->../outside/kva.exe"}},
                          true, "inst/kva.exe"))
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_BAD + TEAMS_OK + README_OK + REPAIRED(0) + ONE_BAD)
            .ERR(KVA_DIFFERS +
                 "filevet: KVA.EXE: not repaired: a symbolic link, never written through\n" +
                 TOTALS(2, 1, 0, 0))
            .STATUS(1)
            .FILE("FILEVET.LOG", TITLE + "KVA.EXE is corrupted.\n\r")
            .LEFT("FILEVET.DAT FILEVET.LOG data/ data/teams.dat kva.exe-> readme.txt ")
            .NOT_FOR_WINDOWS(POSIX_WHY),
        REPAIR_CASE("a directory where the file should be is not replaced",
                    SETUP({{"inst/kva.exe/"}}, true, "inst/kva.exe"))
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_GONE + TEAMS_OK + README_OK + REPAIRED(0) + ONE_GONE)
            .STATUS(1)
            .FILE("FILEVET.LOG", TITLE + "KVA.EXE was not found.\n\r")
            .LEFT("FILEVET.DAT FILEVET.LOG data/ data/teams.dat kva.exe/ readme.txt "),
        REPAIR_CASE("the directory above the CD's: no copy found is said once, with where to look",
                    SETUP({{"inst/kva.exe", BAD_BIG}, {"inst/data/teams.dat", BAD_MID}}))
            .ARGS({"--repair-from", "%O"})
            .OUT(BANNER + KVA_BAD + "Checking: DATA\\TEAMS.DAT ..CORRUPTED!!!\r\n" + README_OK +
                 "\r\n  0 files were repaired from %O.\r\n" + ADVICE +
                 "\r\n  2 files are corrupted.\r\n" + RECORDED)
            .ERR(KVA_DIFFERS + "filevet: DATA\\TEAMS.DAT: checksum differs from the record\n" +
                 "filevet: %O: no copy of any of the 2 files to repair: give the CD's top "
                 "directory, the one that holds KVA.EXE\n" +
                 TOTALS(1, 2, 0, 0))
            .STATUS(1)
            .LEFT(CLEAN_AFTER),
        REPAIR_CASE("a copy missing before one found is said after all",
                    SETUP({{"inst/kva.exe", BAD_BIG},
                           {"inst/data/teams.dat", BAD_MID},
                           {"cd/DATA/TEAMS.DAT", MID, STAMP + 99}},
                          false))
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_BAD + "Checking: DATA\\TEAMS.DAT ..CORRUPTED!!! repaired\r\n" +
                 README_OK + REPAIRED(1) + ONE_BAD)
            .ERR(KVA_DIFFERS +
                 "filevet: DATA\\TEAMS.DAT: repaired: its checksum differed from the record\n" +
                 "filevet: KVA.EXE: not repaired: copy in %O/cd: No such file or directory\n" +
                 TOTALS(1, 1, 0, 1))
            .STATUS(1)
            .FILE("data/teams.dat", MID),
        // Media deep below: the reason says the whole of their path (1,200 bytes and more).
        [] {
            // The case is built in a function called on the spot, because a list of initializers
            // has no room for the loop that makes the path.
            std::string deep = "cd";
            // Six parts of a slash and 200 letters after "cd" make 2 + 6 * 201 = 1208 bytes. The
            // length comes from the number of parts, since a single name is commonly limited to
            // 255 bytes. A message cut at some fixed length would lose the end of the path, or the
            // reason after it.
            for (int i = 0; i < 6; i++)
                deep += "/" + std::string(200, static_cast<char>('a' + i));
            // The good copy of TEAMS.DAT is needed for the message under test: with no copy at all
            // the run would give the single line about the CD's top directory and not the line for
            // KVA.EXE with the path in it.
            return REPAIR_CASE("a copy missing is said with the whole of a long media path",
                               SETUP({{"inst/kva.exe", BAD_BIG},
                                      {"inst/data/teams.dat", BAD_MID},
                                      {deep + "/DATA/TEAMS.DAT", MID, STAMP + 99}},
                                     false))
                .ARGS({"--repair-from", "%O/" + deep})
                .OUT(BANNER + KVA_BAD + "Checking: DATA\\TEAMS.DAT ..CORRUPTED!!! repaired\r\n" +
                     README_OK + "\r\n  1 files were repaired from %O/" + deep + ".\r\n" + ONE_BAD)
                .ERR(KVA_DIFFERS +
                     "filevet: DATA\\TEAMS.DAT: repaired: its checksum differed from the record\n" +
                     "filevet: KVA.EXE: not repaired: copy in %O/" + deep +
                     ": No such file or directory\n" + TOTALS(1, 1, 0, 1))
                .STATUS(1)
                .FILE("data/teams.dat", MID);
        }(),
        REPAIR_CASE("a file where a directory on the way should be: its own reason, twice",
                    SETUP({{"inst/data", "not a directory"}}, true, "inst/data/"))
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_OK + "Checking: DATA\\TEAMS.DAT NOT FOUND!!!\r\n" + README_OK +
                 REPAIRED(0) + ONE_GONE)
            .ERR("filevet: DATA\\TEAMS.DAT: Not a directory\n"
                 "filevet: DATA\\TEAMS.DAT: not repaired: Not a directory\n" +
                 TOTALS(2, 0, 1, 0))
            .STATUS(1)
            .FILE("data", "not a directory"),
        REPAIR_CASE("several files repaired, one not: the count and the advice",
                    SETUP({{"inst/kva.exe", BAD_BIG},
                           {"inst/data/teams.dat", BAD_MID},
                           {"cd/README.TXT", "x"}},
                          true, "inst/readme.txt"))
            .ARGS({"--repair-from", "%O/cd"})
            .ERR(MENDED +
                 "filevet: DATA\\TEAMS.DAT: repaired: its checksum differed from the record\n" +
                 "filevet: README.TXT: No such file or directory\n" +
                 "filevet: README.TXT: not repaired: copy in %O/cd: its checksum is not the "
                 "recorded one\n" +
                 TOTALS(0, 0, 1, 2))
            .STATUS(1)
            .FILE("FILEVET.LOG",
                  TITLE + "KVA.EXE is corrupted.\n\rKVA.EXE was repaired.\n\r" +
                      "DATA\\TEAMS.DAT is corrupted.\n\rDATA\\TEAMS.DAT was repaired.\n\r" +
                      "README.TXT was not found.\n\r")
            .LEFT("FILEVET.DAT FILEVET.LOG data/ data/teams.dat kva.exe ")
            .FILE("kva.exe", BIG)
            .FILE("data/teams.dat", MID),
    };
}

// Quiet: a good file shows nothing, a problem its whole line (its dots too), a repair and the
// verdict as ever; with the check, --verify and --repair-from alike, in any order.
TABLE(Filevet, QuietShowsOnlyTheProblems, FILEVET) {
    // Quiet changes the console alone: standard error, the log and the status are those of the
    // same run without it. A check that finds a problem without having been told to repair ends
    // with REPAIR_HINT on standard error; a run with --repair-from does not. Verification writes
    // no log, which ABSENT stands for here, and its listing must lack the file too.
    return {
        REPAIR_CASE("a clean quiet check", SETUP())
            .ARGS({"-q"})
            .OUT(BANNER + ALL_CLEAR)
            .ERR(TOTALS(3, 0, 0))
            .STATUS(0)
            .FILE("FILEVET.LOG", TITLE + VALID_LINE)
            .LEFT(CLEAN_AFTER),
        REPAIR_CASE("a quiet check with a problem", SETUP({{"inst/kva.exe", BAD_BIG}}))
            .ARGS({"--quiet"})
            .OUT(BANNER + KVA_BAD + ONE_BAD)
            .ERR(KVA_DIFFERS + TOTALS(2, 1, 0) + REPAIR_HINT())
            .STATUS(1)
            .FILE("FILEVET.LOG", TITLE + "KVA.EXE is corrupted.\n\r")
            .LEFT(CLEAN_AFTER),
        REPAIR_CASE("a quiet verification, the option after", SETUP({}, true, "inst/kva.exe"))
            .ARGS({"--verify", "--quiet"})
            .OUT(BANNER + KVA_GONE + ADVICE + "  1 files were not found.\r\n")
            .ERR("filevet: KVA.EXE: No such file or directory\n" + VERIFIED(2, 0, 1) +
                 REPAIR_HINT())
            .STATUS(1)
            .FILE("FILEVET.LOG", ABSENT)
            .LEFT("FILEVET.DAT data/ data/teams.dat readme.txt "),
        REPAIR_CASE("a quiet repair", SETUP({{"inst/kva.exe", BAD_BIG}}))
            .ARGS({"-q", "--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_REPAIRED + REPAIRED(1) + ALL_CLEAR)
            .ERR(MENDED + TOTALS(2, 0, 0, 1))
            .STATUS(0)
            .FILE("FILEVET.LOG", REPAIR_LOG + VALID_LINE)
            .LEFT(CLEAN_AFTER)
            .FILE("kva.exe", BIG),
        REPAIR_CASE("--repair-from=DIR, quiet after", SETUP({{"inst/kva.exe", BAD_BIG}}))
            .ARGS({"--repair-from=%O/cd", "-q"})
            .OUT(BANNER + KVA_REPAIRED + REPAIRED(1) + ALL_CLEAR)
            .ERR(MENDED + TOTALS(2, 0, 0, 1))
            .STATUS(0)
            .FILE("FILEVET.LOG", REPAIR_LOG + VALID_LINE)
            .LEFT(CLEAN_AFTER)
            .FILE("kva.exe", BIG),
    };
}

// Refused before anything is opened: no banner, no log, status 2, one line on standard error.
TABLE(Filevet, RepairCommandLinesRefused, FILEVET) {
    // ABSENT and the listing without FILEVET.LOG both show that the refusal came before the log
    // was made. The last case is the counterpart and is not refused: an unknown first argument "x"
    // is passed over and takes the "-q" after it along, so the full transcript appears with status
    // 0, whereas "--quiet x" is an error because a known option came first.
    return {
        REPAIR_CASE("--repair-from without DIR", SETUP())
            .ARGS({"--repair-from"})
            .OUT("")
            .ERR("filevet: option '--repair-from' requires an argument\n")
            .STATUS(2)
            .FILE("FILEVET.LOG", ABSENT)
            .LEFT("FILEVET.DAT data/ data/teams.dat kva.exe readme.txt "),
        REPAIR_CASE("a DIR that is not a directory", SETUP())
            .ARGS({"--repair-from", "FILEVET.DAT"})
            .OUT("")
            .ERR("filevet: FILEVET.DAT: Not a directory\n")
            .STATUS(2)
            .FILE("FILEVET.LOG", ABSENT)
            .LEFT("FILEVET.DAT data/ data/teams.dat kva.exe readme.txt "),
        REPAIR_CASE("a DIR that is not there", SETUP())
            .ARGS({"-q", "--repair-from", "nowhere"})
            .OUT("")
            .ERR("filevet: nowhere: No such file or directory\n")
            .STATUS(2)
            .FILE("FILEVET.LOG", ABSENT)
            .LEFT("FILEVET.DAT data/ data/teams.dat kva.exe readme.txt "),
        REPAIR_CASE("twice", SETUP())
            .ARGS({"--repair-from", "%O/cd", "--repair-from", "%O/cd"})
            .OUT("")
            .ERR("filevet: option '--repair-from' given twice\n")
            .STATUS(2)
            .FILE("FILEVET.LOG", ABSENT)
            .LEFT("FILEVET.DAT data/ data/teams.dat kva.exe readme.txt "),
        REPAIR_CASE("an unknown option after", SETUP())
            .ARGS({"-q", "--bogus"})
            .OUT("")
            .ERR("filevet: unrecognized option '--bogus'\n")
            .STATUS(2)
            .FILE("FILEVET.LOG", ABSENT)
            .LEFT("FILEVET.DAT data/ data/teams.dat kva.exe readme.txt "),
        REPAIR_CASE("an operand after", SETUP())
            .ARGS({"--quiet", "x"})
            .OUT("")
            .ERR("filevet: extra operand 'x'\n")
            .STATUS(2)
            .FILE("FILEVET.LOG", ABSENT)
            .LEFT("FILEVET.DAT data/ data/teams.dat kva.exe readme.txt "),
        REPAIR_CASE("--quiet after another first argument still counts for nothing", SETUP())
            .ARGS({"x", "-q"})
            .OUT(BANNER + KVA_OK + TEAMS_OK + README_OK + ALL_CLEAR)
            .ERR(TOTALS(3, 0, 0))
            .STATUS(0)
            .FILE("FILEVET.LOG", TITLE + VALID_LINE)
            .LEFT(CLEAN_AFTER),
    };
}

// --verify with --repair-from: the plan. The check as --verify makes it (nothing changed: no
// date, no log, no file), and at the end of each broken file's line whether its copy would
// repair it; the reason why not on standard error, the count, and the check's own verdict.
const std::string PLAN_COUNT_0 = "\r\n  0 files would be repaired from %O/cd.\r\n";
// The wording differs from REPAIRED's "were repaired", so a plan cannot be mistaken on the console
// for a repair that took place.
const std::string PLAN_COUNT_1 = "\r\n  1 files would be repaired from %O/cd.\r\n";
TABLE(Filevet, RepairPlan, FILEVET) {
    // A plan leaves the counts of the check alone: a broken file with a good copy still counts as
    // corrupted and is counted again as repairable, PLANNED(2, 1, 0, 1), where a real repair gives
    // TOTALS(2, 0, 0, 1). For the same reason the status is 1 even if everything could be
    // repaired. In the third case the copy holds the same bytes as the damaged file, so it has to
    // be judged by the record and not by the installed file. The reasons for a refusal are those
    // of a real repair, with "would not be repaired" in front.
    return {
        REPAIR_CASE("a damaged file with a good copy",
                    SETUP({{"inst/kva.exe", BAD_BIG, STAMP + 7}}))
            .ARGS({"--verify", "--repair-from", "%O/cd"})
            .OUT(BANNER + "Checking:      KVA.EXE ...CORRUPTED!!! would be repaired\r\n" +
                 TEAMS_OK + README_OK + PLAN_COUNT_1 + ADVICE + "\r\n  1 files are corrupted.\r\n")
            .ERR(KVA_DIFFERS + PLANNED(2, 1, 0, 1))
            .STATUS(1)
            .UNCHANGED(),
        REPAIR_CASE("a missing file and its directory, the option after",
                    SETUP({}, true, "inst/data/"))
            .ARGS({"--repair-from", "%O/cd", "--verify"})
            .OUT(BANNER + KVA_OK + "Checking: DATA\\TEAMS.DAT NOT FOUND!!! would be repaired\r\n" +
                 README_OK + PLAN_COUNT_1 + ADVICE + "  1 files were not found.\r\n")
            .ERR("filevet: DATA\\TEAMS.DAT: No such file or directory\n" + PLANNED(2, 0, 1, 1))
            .STATUS(1)
            .UNCHANGED(),
        REPAIR_CASE("a copy with another checksum beside a good one",
                    SETUP({{"inst/kva.exe", BAD_BIG},
                           {"inst/readme.txt", "damaged\n"},
                           {"cd/KVA.EXE", BAD_BIG}}))
            .ARGS({"--verify", "--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_BAD + TEAMS_OK +
                 "Checking:   README.TXT .CORRUPTED!!! would be "
                 "repaired\r\n" +
                 PLAN_COUNT_1 + ADVICE + "\r\n  2 files are corrupted.\r\n")
            .ERR(KVA_DIFFERS +
                 "filevet: KVA.EXE: would not be repaired: copy in %O/cd: its checksum is not "
                 "the recorded one\n" +
                 "filevet: README.TXT: checksum differs from the record\n" + PLANNED(1, 2, 0, 1))
            .STATUS(1)
            .UNCHANGED(),
        REPAIR_CASE("no copy", SETUP({{"inst/kva.exe", BAD_BIG}}, false))
            .ARGS({"--verify", "--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_BAD + TEAMS_OK + README_OK + PLAN_COUNT_0 + ADVICE +
                 "\r\n  1 files are corrupted.\r\n")
            .ERR(KVA_DIFFERS +
                 "filevet: %O/cd: no copy of the file to repair: give the CD's top directory, the "
                 "one that holds KVA.EXE\n" +
                 PLANNED(2, 1, 0, 0))
            .STATUS(1)
            .UNCHANGED(),
        REPAIR_CASE("a target that is a link",
                    SETUP({{"outside/kva.exe", BAD_BIG}, {"inst/kva.exe->../outside/kva.exe"}},
                          true, "inst/kva.exe"))
            .ARGS({"--verify", "--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_BAD + TEAMS_OK + README_OK + PLAN_COUNT_0 + ADVICE +
                 "\r\n  1 files are corrupted.\r\n")
            .ERR(KVA_DIFFERS +
                 "filevet: KVA.EXE: would not be repaired: a symbolic link, never written "
                 "through\n" +
                 PLANNED(2, 1, 0, 0))
            .STATUS(1)
            .UNCHANGED()
            .NOT_FOR_WINDOWS(POSIX_WHY),
        REPAIR_CASE("a clean installation, quiet", SETUP())
            .ARGS({"-q", "--verify", "--repair-from", "%O/cd"})
            .OUT(BANNER + PLAN_COUNT_0 + ALL_CLEAR)
            .ERR(PLANNED(3, 0, 0, 0))
            .STATUS(0)
            .UNCHANGED(),
    };
}

// FILEVET's own files named in the database are checked and never replaced: the log keeps
// every line of the run, the database stays the one being read. The media are never written
// either, not even where the installation is below them.
TABLE(Filevet, OwnFilesNotRepaired, FILEVET) {
    // The recorded checksum 1 is there to differ from that of the real files, so both are reported
    // as corrupted and come up for repair. The database names itself in lower case, which shows
    // that its own files are recognized whatever the spelling.
    const std::string own = DATABASE + RECORD("FILEVET.LOG", 1) + RECORD("filevet.dat", 1);
    // Copies of the own files are put on the media so that the refusal cannot come from a missing
    // copy. In the last case the media are the installation's "cd": KVA.EXE is taken from
    // cd/KVA.EXE, while CD\KVA.EXE is that very copy, recorded with MID's checksum. A matching
    // copy lies in cd/cd, yet using it would overwrite the source of the first repair, so the
    // target is refused for its place.
    return {
        REPAIR_CASE(
            "FILEVET.LOG and FILEVET.DAT named in the database",
            SETUP({{"inst/FILEVET.DAT", own}, {"cd/FILEVET.LOG", "x"}, {"cd/FILEVET.DAT", "x"}}))
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_OK + TEAMS_OK + README_OK +
                 "Checking:  FILEVET.LOG .CORRUPTED!!!\r\n" +
                 "Checking:  filevet.dat .CORRUPTED!!!\r\n" + REPAIRED(0) + ADVICE +
                 "\r\n  2 files are corrupted.\r\n" + RECORDED)
            .ERR("filevet: FILEVET.LOG: checksum differs from the record\n"
                 "filevet: FILEVET.LOG: not repaired: one of FILEVET's own files\n"
                 "filevet: filevet.dat: checksum differs from the record\n"
                 "filevet: filevet.dat: not repaired: one of FILEVET's own files\n" +
                 TOTALS(3, 2, 0, 0))
            .STATUS(1)
            .FILE("FILEVET.LOG",
                  TITLE + "FILEVET.LOG is corrupted.\n\rfilevet.dat is corrupted.\n\r")
            .FILE("FILEVET.DAT", own)
            .LEFT(CLEAN_AFTER),
        REPAIR_CASE("a temporary file of a repair named in the database",
                    SETUP({{"inst/FILEVET.DAT", DATABASE + RECORD("FILEVET.$07", 1)},
                           {"inst/FILEVET.$07", "y"},
                           {"cd/FILEVET.$07", "x"}}))
            .ARGS({"--repair-from", "%O/cd"})
            .OUT(BANNER + KVA_OK + TEAMS_OK + README_OK +
                 "Checking:  FILEVET.$07 .CORRUPTED!!!\r\n" + REPAIRED(0) + ONE_BAD)
            .ERR("filevet: FILEVET.$07: checksum differs from the record\n"
                 "filevet: FILEVET.$07: not repaired: one of FILEVET's own files\n" +
                 TOTALS(3, 1, 0, 0))
            .STATUS(1)
            .FILE("FILEVET.$07", "y"),
        REPAIR_CASE("a target below the media is not written",
                    {{"inst/FILEVET.DAT", RECORD("KVA.EXE", REFERENCE_FILE_CRC(BIG)) +
                                              RECORD("CD\\KVA.EXE", REFERENCE_FILE_CRC(MID))},
                     {"inst/cd/KVA.EXE", BIG},
                     {"inst/cd/cd/KVA.EXE", MID}})
            .ARGS({"--repair-from", "cd"})
            .OUT(BANNER + KVA_GONE_REPAIRED + "Checking:   CD\\KVA.EXE ...CORRUPTED!!!\r\n" +
                 "\r\n  1 files were repaired from cd.\r\n" + ONE_BAD)
            .ERR("filevet: KVA.EXE: repaired: it was not found\n"
                 "filevet: CD\\KVA.EXE: checksum differs from the record\n"
                 "filevet: CD\\KVA.EXE: not repaired: inside cd, which is never changed\n" +
                 TOTALS(0, 1, 0, 1))
            .STATUS(1)
            .FILE("KVA.EXE", BIG)
            .FILE("cd/KVA.EXE", BIG)
            .FILE("cd/cd/KVA.EXE", MID),
    };
}

// A link to a directory on the way is the user's own layout where only the user may write the
// directory that holds it, and is followed there; where others may write that directory (its
// group or everyone), they may have put the link there, and nothing is written through it.
TEST(Repair, LinkedDirectoryFollowedOnlyWhereOnlyTheUserWrites) {
    POSIX_ONLY(POSIX_WHY);
    // The three modes are a directory only its owner may write, one its group may write too, and
    // one everybody may write. Only the first lets the repair go through the link.
    for (mode_t mode : {0755, 0775, 0777}) {
        SCRATCH dir;
        // The installed data directory is left out so that its name is free for the link. The
        // damaged file exists only outside, and both the check and the repair can reach it only
        // through the link.
        BUILD(dir.path, SETUP({{"outside/teams.dat", BAD_MID}, {"inst/data->../outside"}}, true,
                              "inst/data/"));
        // The mode is set on "inst", the directory that holds the link, and not on the one the
        // link leads to. It is set after the build, so that the umask has no say in it.
        ASSERT_EQ(chmod((dir / "inst").c_str(), mode), 0);
        RESULT r = RUN(FILEVET, {"--repair-from", dir / "cd"}, dir / "inst", "", {"TZ=UTC0"});
        // With 0755 the file outside is repaired through the link, and the status is 0 because
        // nothing is left broken.
        if (mode == 0755) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "filevet: DATA\\TEAMS.DAT: repaired: its checksum differed from the "
                             "record\n" +
                                 TOTALS(2, 0, 0, 1));
            EXPECT_EQ(READ_FILE(dir / "outside/teams.dat"), MID);
            continue;
        }
        // With the other two modes the check still reads through the link and reports the damage;
        // it is just the writing that is refused. The mode is printed in octal, as in the list
        // above.
        EXPECT_EQ(r.status, 1) << std::oct << mode;
        EXPECT_EQ(r.err, "filevet: DATA\\TEAMS.DAT: checksum differs from the record\n"
                         "filevet: DATA\\TEAMS.DAT: not repaired: reached through a link to a "
                         "directory in a directory others may write\n" +
                             TOTALS(2, 1, 0, 0))
            << std::oct << mode;
        // The bytes outside must still be the damaged ones, and the listing must show no temporary
        // file left beside them, which the bytes alone would not tell.
        EXPECT_EQ(READ_FILE(dir / "outside/teams.dat"), BAD_MID) << std::oct << mode;
        EXPECT_EQ(TREE(dir / "outside"), "teams.dat ") << std::oct << mode;
    }
}

// The repaired file keeps the owner and group of the one it replaces (root may give them),
// and with them its set-ID bits; a file that was missing is the running user's, without
// them. Run by someone who may not give the owner, the bits go.
TEST(Repair, OwnerGroupAndSetIdBits) {
    POSIX_ONLY(POSIX_WHY);
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files to another user";
    // The first round runs the program as root, the second as user 65534. Each has its own scratch
    // directory, since the first leaves a repaired installation behind.
    for (bool as_root : {true, false}) {
        SCRATCH dir;
        // One file is damaged, to be replaced, and one is missing, to be made new: the two take
        // their owner and mode from different places.
        BUILD(dir.path, SETUP({{"inst/kva.exe", BAD_BIG}}, true, "inst/readme.txt"));
        // The owner is changed before the mode, because Linux clears the set-ID bits of an
        // executable when its owner changes. In the other order the file would start without the
        // bits the test is about.
        ASSERT_EQ(chown((dir / "inst/kva.exe").c_str(), 1234, 4321), 0);
        ASSERT_EQ(chmod((dir / "inst/kva.exe").c_str(), 06755), 0);
        // The media's copy gets set-ID bits as well, so the check at the end can show that they
        // are not handed on to a file that was missing.
        ASSERT_EQ(chmod((dir / "cd/README.TXT").c_str(), 06755), 0);
        int user = -1;
        if (!as_root) {
            // Another user who may write the installation, not give its files away.
            ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
            // The directories go to the other user, but kva.exe stays with 1234: replacing a file
            // by renaming another over it needs write permission on the directory and not on the
            // file. So the repair can succeed although the old file is not the user's own.
            for (const char *d : {"inst", "inst/data"}) {
                ASSERT_EQ(chown((dir / d).c_str(), 65534, 65534), 0);
            }
            ASSERT_EQ(chown((dir / "inst/data/teams.dat").c_str(), 65534, 65534), 0);
            ASSERT_EQ(chown((dir / "inst/FILEVET.DAT").c_str(), 65534, 65534), 0);
            user = 65534;
        }
        RESULT r = RUN(FILEVET, {"--repair-from", dir / "cd"}, dir / "inst", "", {"TZ=UTC0"}, user);
        // These statuses lie outside the ones the program gives in these tests (0 to 2, and 130
        // after Ctrl-C), so they are taken to mean that it could not be started as that user.
        if (!as_root && r.status >= 124 && r.status <= 127)
            GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat((dir / "inst/kva.exe").c_str(), &st), 0);
        EXPECT_EQ(READ_FILE(dir / "inst/kva.exe"), BIG);
        // Root can give the new file the old owner and group, and so may keep 06755. The other
        // user ends up as the owner himself; keeping the set-user-ID bit would then make a program
        // run as somebody it did not run as before, so just 0755 is left.
        if (as_root) {
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 4321u);
            EXPECT_EQ(st.st_mode & 07777, 06755u);
        } else {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_mode & 07777, 0755u);
        }
        // The missing file is looked up in upper case because it is made in the record's spelling,
        // not in the lower case that SETUP uses.
        ASSERT_EQ(stat((dir / "inst/README.TXT").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, as_root ? 0u : 65534u);
        // The copy had 06755; neither of its two set-ID bits may arrive, whoever ran the repair.
        EXPECT_EQ(st.st_mode & 06000, 0u) << std::oct << st.st_mode;
    }
}

// A program that is running cannot be opened for writing (the system says it is busy): it is
// checked through a handle that only reads, as a read-only file is, and dated all the same.
// The Windows programs under wine meet the same: wine tells the busy file as a sharing
// violation, to a handle for reading that may write the attributes too.
TEST(Repair, RunningProgramIsChecked) {
#ifndef __linux__
    // The skip returns from the test, so on other systems the rest is compiled but not run.
    GTEST_SKIP() << "only Linux refuses to write a running program's file";
#endif
    std::string program = READ_FILE("/bin/sleep");
    if (program == ABSENT)
        GTEST_SKIP() << "no /bin/sleep to run";
    SCRATCH dir;
    // The file starts 1000 past STAMP, so the date compared at the end can be right only if the
    // check has set it.
    BUILD(dir.path, {{"kva.exe", program, STAMP + 1000},
                     {"FILEVET.DAT", RECORD("KVA.EXE", REFERENCE_FILE_CRC(program))}});
    ASSERT_EQ(chmod((dir / "kva.exe").c_str(), 0755), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // If execl succeeds it does not return. On failure the child leaves by _exit, which runs none
    // of the test program's exit handlers and does not write out its buffered output a second
    // time. The 60 seconds bound the child's life should the test itself be cut short.
    if (child == 0) {
        execl((dir / "kva.exe").c_str(), "kva.exe", "60", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Running once its file is busy: until then the check would open it as any other.
    bool busy = false, ended = false;
    // At most 10000 rounds with a millisecond's sleep between them, so the wait gives up after ten
    // seconds or a little more if the child neither becomes busy nor ends.
    for (int i = 0; i < 10000 && !busy && !ended; i++) {
        // Opening for reading and writing changes nothing in the file; it is the question itself,
        // since Linux answers ETXTBSY while the file is being executed.
        int fd = open((dir / "kva.exe").c_str(), O_RDWR);
        busy = fd < 0 && errno == ETXTBSY;
        // A descriptor kept open for writing would in turn make the child's execl fail as busy, so
        // a successful probe is closed before the wait.
        if (fd >= 0)
            close(fd);
        // WNOHANG makes this a look and not a wait: 0 means the child still lives, its own number
        // means it has ended. In that case it has also been reaped, which is why the skip below
        // leaves without the kill and the second waitpid.
        ended = !busy && waitpid(child, nullptr, WNOHANG) == child;
        if (!busy && !ended)
            usleep(1000);
    }
    if (ended)
        GTEST_SKIP() << "a program copied into the scratch directory cannot run here";
    RESULT r = RUN(FILEVET, {}, dir.path, "", {"TZ=UTC0"});
    // The child is stopped and reaped before the first ASSERT after the run, because a failing
    // ASSERT returns from the test and would leave the program running. The check itself is done
    // by then, with the file busy all the while.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(busy);
    // Rounded up to whole blocks of 32768 bytes: a program of 35000 bytes gives (35000 + 32767) /
    // 32768 = 2 dots. The size has to be taken from the file, as it differs between systems.
    std::string dots((program.size() + 32767) / 32768, '.');
    EXPECT_EQ(r.out, BANNER + "Checking:      KVA.EXE " + dots + "OK\r\n" + ALL_CLEAR);
    EXPECT_EQ(r.err, HOST_LINES(TOTALS(1, 0, 0)));
    EXPECT_EQ(r.status, 0);
    // The date was set although the file could not be opened for writing.
    EXPECT_EQ(MTIME(dir / "kva.exe"), STAMP);
}

// A missing directory that anyone may make, made as a link to outside in every round while
// the repair runs (the installation's directory writable by all): whichever the repair meets,
// the link or nothing, it never writes through it.
TEST(Races, RepairMakesNothingThroughALinkPutInItsWay) {
    POSIX_ONLY(POSIX_WHY);
    // Forty directories give the repair forty moments at which a link may be in its way, and five
    // rounds repeat the chance. Two digits are enough for the names, which keeps them within the
    // buffers below.
    const int FILES = 40;
    for (int round = 0; round < 5; round++) {
        SCRATCH dir;
        std::vector<ITEM> items;
        std::string database;
        for (int i = 0; i < FILES; i++) {
            char name[16], path[32];
            snprintf(name, sizeof name, "D%02d\\F.DAT", i);
            snprintf(path, sizeof path, "cd/D%02d/F.DAT", i);
            database += RECORD(name, REFERENCE_FILE_CRC(SMALL));
            items.push_back({path, SMALL});
            // The trailing slash makes an empty directory outside for every missing one. Each link
            // thus leads to a place that exists, where a file written through it would land and
            // show in the snapshot.
            snprintf(path, sizeof path, "outside/D%02d/", i);
            items.push_back({path});
        }
        items.push_back({"inst/FILEVET.DAT", database});
        BUILD(dir.path, items);
        // With "inst" writable by all, this is the situation in which a link found on the way must
        // not be trusted.
        ASSERT_EQ(chmod((dir / "inst").c_str(), 0777), 0);
        std::string outside = SNAPSHOT(dir / "outside");
        // The flag is shared by the two threads, hence atomic. The thread holds it and the other
        // locals by reference, so it must be joined before the round's scope ends.
        std::atomic<bool> ended(false);
        std::thread swapper([&] {
            while (!ended)
                for (int i = 0; i < FILES && !ended; i++) {
                    char name[16];
                    snprintf(name, sizeof name, "D%02d", i);
                    std::string link = dir / ("inst/" + std::string(name));
                    // The symlink fails once the repair has made the real directory of that name.
                    // The unlink is then skipped, so the thread takes away just the links it put
                    // there itself and leaves the repair's work alone.
                    if (symlink((dir / ("outside/" + std::string(name))).c_str(), link.c_str()) ==
                        0)
                        unlink(link.c_str());
                }
        });
        RESULT r = RUN(FILEVET, {"--repair-from", dir / "cd"}, dir / "inst", "", {"TZ=UTC0"});
        // The flag is raised before the join; the other way round the thread would loop on and the
        // join would not return. Both of its loops look at the flag, so it does not have to finish
        // a pass over the forty names.
        ended = true;
        swapper.join();
        // The status and the number of repairs are left unchecked, since they depend on which side
        // wins each race. What must hold in every outcome is that the outside is unchanged and
        // that no temporary file remains in the scratch directory.
        EXPECT_EQ(SNAPSHOT(dir / "outside"), outside) << "round " << round << ": " << r.err;
        EXPECT_EQ(TREE(dir.path).find("FILEVET.$"), std::string::npos) << "round " << round;
    }
}

// The directory a target is in swapped for a link to outside while the run stands still
// (the test build stops it) at each file the repair opens: the target as the check opens it,
// its copy on the media, the temporary file. The repair goes to the directory the check
// looked in, never through the link: nothing outside is ever written.
TEST(Races, RepairWritesNothingOutside) {
    POSIX_ONLY("the swap of a directory for a symbolic link is the POSIX layer's race");
    int stops = 0;
    // The number of stops is not known beforehand, so the first run is made unconditionally and
    // counts them. With stops 0, 1 and 2 the count becomes 3, and two more runs follow, each
    // making the swap at the next stop.
    for (int at = 0; at == 0 || at < stops; at++) {
        SCRATCH dir;
        // The file outside is damaged like the target, so reading it through the link would also
        // report a broken file, and a repair written there would change the snapshot.
        BUILD(dir.path, SETUP({{"inst/data/teams.dat", BAD_MID},
                               {"outside/teams.dat", BAD_MID},
                               {"inst/link->../outside"}}));
        std::string outside = SNAPSHOT(dir / "outside");
        bool swapped = false;
        // The program stops itself with SIGSTOP at each named file, and the function below is
        // called with the number of the stop. The swap thus falls at an exact point of the run and
        // does not depend on timing as in the test before.
        RESULT r =
            RUN_STOPPING(FILEVET_SEAM, {"--repair-from", dir / "cd"}, dir / "inst",
                         {"TZ=UTC0", "DOS_FAULTS=signal:teams.dat:" + std::to_string(SIGSTOP) +
                                         ",signal:FILEVET.$00:" + std::to_string(SIGSTOP)},
                         [&](int stop) {
                             // Every stop is counted, also those at which nothing is swapped,
                             // since the count tells the outer loop how far to go.
                             stops = std::max(stops, stop + 1);
                             if (stop != at)
                                 return;
                             // The installation's data and the link change places.
                             rename((dir / "inst/data").c_str(), (dir / "inst/real").c_str());
                             // The directory must move away first: the link cannot be renamed onto
                             // a directory that is still there. Its relative target stays right,
                             // because it moves within "inst".
                             rename((dir / "inst/link").c_str(), (dir / "inst/data").c_str());
                             swapped = true;
                         });
        // Without this a run that did not reach the stop would pass the checks below with nothing
        // swapped.
        EXPECT_TRUE(swapped) << "stop " << at;
        EXPECT_EQ(SNAPSHOT(dir / "outside"), outside) << "stop " << at << ": " << r.out;
        // The directory the check had looked in is now called "real", and the repaired file has to
        // be there: staying clear of the link must not mean giving up the repair.
        EXPECT_EQ(READ_FILE(dir / "inst/real/teams.dat"), MID) << "stop " << at;
        EXPECT_EQ(TREE(dir.path).find("FILEVET.$"), std::string::npos) << "stop " << at;
    }
    // A lower bound, not an exact count, so that further opens may be added. Fewer than three
    // would mean that one of the named moments is no longer being tried.
    EXPECT_GE(stops, 3) << "the target's open, its copy's and the temporary file's";
}

} // namespace
