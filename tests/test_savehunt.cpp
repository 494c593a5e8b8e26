// SAVEHUNT end to end: the built program in a scratch directory, standard input given, the
// console output compared as bytes and the tree left behind listed.
#include "harness.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string BANNER = "Kestrava saved game finder.\r\r\n\r\r\n";
struct CASE {
    const char *what;
    std::vector<ITEM> tree;
    std::vector<std::string> args;
    std::string input, out; // "%D" in out stands for the directory
    int status;
    std::string left;
};

std::string EXPAND(std::string s, const std::string &dir) {
    for (size_t at; (at = s.find("%D")) != std::string::npos;)
        s.replace(at, 2, dir);
    return s;
}

// With unread_too the program is followed by cat on the same input, so that what the program
// left unread comes after its output. A case whose tree the file system cannot hold is left
// out, and the test then skipped for it after the others.
void RUN_CASES(const std::vector<CASE> &cases, const std::string &program = SAVEHUNT,
               const std::vector<std::string> &env = {}, bool unread_too = false) {
    std::string left_out;
    for (const CASE &c : cases) {
        SCRATCH dir;
        if (!BUILD_IF_FIT(dir.path, c.tree, c.what, &left_out))
            continue;
        std::vector<std::string> args = {"-c", "\"$0\" \"$@\"; s=$?; cat; exit $s"};
        for (const std::string &part : COMMAND(program, c.args))
            args.push_back(part);
        RESULT r = unread_too ? RUN("/bin/sh", args, dir.path, c.input, env)
                              : RUN(program, c.args, dir.path, c.input, env);
        EXPECT_EQ(r.out, EXPAND(c.out, HOST_PATH(dir.path))) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(TREE(dir.path), c.left) << c.what;
    }
    if (!left_out.empty())
        GTEST_SKIP() << "left out: " << left_out;
}

const std::string ASKED =
    "Kestrava saved game finder.\r\r\n\r\r\nKestrava saved games have been detected\r\r\nin %D "
    "directory.\r\r\nDo you wish to delete them (y/n)?\r\r\n";
const std::string REMOVING = "\r\r\nRemoving saved games in %D...\r\r\n";
const std::string DELETED = "\r\r\nKVA saved games have been deleted.\r\n\r";
const std::string NOT_ALL = "\r\r\nSome KVA saved games could not be deleted.\r\n\r";
const std::string NONE = BANNER + "There are no Kestrava saved games\r\r\nin %D directory.\r\r\n";
const std::string DETECTED =
    BANNER + "Kestrava saved games have been detected\r\r\nin %D directory.\r\r\n";
const std::string NOTHING_DELETED = "\r\r\nDry run: no KVA saved games have been deleted.\r\n\r";
const std::string HELP =
    "Usage: savehunt [-y] [-dNAME] [--dry-run]\r\n"
    "Find the Kestrava saved games in the current directory, ask, and delete them.\r\n"
    "\r\n"
    "  -y         answer yes to every question and print nothing\r\n"
    "  -dNAME     delete only the directory NAME (its first 13 characters)\r\n"
    "  --dry-run  list what a yes would delete, and delete nothing\r\n"
    "  --help     display this help and exit\r\n"
    "  --version  output version information and exit\r\n"
    "\r\n"
    "A one-letter option begins with \"-\" or \"/\"; only its letter counts, in\r\n"
    "either case.\r\n"
    "Exit status: 0 done; 1 the directory of -d was not found, the directory could\r\n"
    "not be read, or something could not be deleted.\r\n";
const std::string VERSION = "savehunt (kvautils) " KVA_VERSION "\r\n";

TEST(Savehunt, DialogueAndWhatIsDeleted) {
    RUN_CASES({
        {"nothing to find",
         {"notes.txt", "game1.dat", "game00001/"},
         {},
         "",
         NONE,
         0,
         "game00001/ game1.dat notes.txt "},
        {"declined", {"game.sav"}, {}, "n\n", ASKED, 0, "game.sav "},
        {"Enter alone is no", {"game.sav"}, {}, "\n", ASKED, 0, "game.sav "},
        {"end of input is no", {"game.sav"}, {}, "", ASKED, 0, "game.sav "},
        {"only the first key counts", {"game.sav"}, {}, "no, yes\n", ASKED, 0, "game.sav "},
        {"a carriage return is skipped",
         {"game.sav"},
         {},
         "\rY\n",
         ASKED + REMOVING + "Removing game.sav\r\n" + DELETED,
         0,
         ""},
        {"everything, marker present",
         {"game.sav", "GAME.001!", "game1.dat", "quarn.com", "kolby.out", "FERIN.DAT", "game0001/",
          "game0001/a", "game0001/b!", "Game2/", "Game2/x", "notes.txt"},
         {},
         "y\n",
         ASKED + REMOVING +
             "Removing GAME.001\r\nRemoving game.sav\r\nRemoving kolby.out\r\nRemoving "
             "FERIN.DAT\r\n" +
             "Removing game0001 directory...\r\nRemoving a\r\nRemoving b\r\nRemoving Game2 "
             "directory...\r\n" +
             "Removing x\r\n" + DELETED,
         0,
         "game1.dat notes.txt quarn.com "},
        {"no marker: its two files stay",
         {"game0001/", "kolby.out", "ferin.dat"},
         {},
         "y",
         ASKED + REMOVING + "Removing game0001 directory...\r\n" + DELETED,
         0,
         "ferin.dat kolby.out "},
        {"a file GAME0001 does not hide a directory GAME0002",
         {"GAME0001", "game0002/"},
         {},
         "y",
         ASKED + REMOVING + "Removing game0002 directory...\r\n" + DELETED,
         0,
         "GAME0001 "},
        {"a subdirectory inside stays, and so does its parent",
         {"game0001/", "game0001/deeper/", "game0001/deeper/keep", "game0001/f"},
         {},
         "y",
         ASKED + REMOVING + "Removing game0001 directory...\r\nRemoving f\r\n" + NOT_ALL,
         1,
         "game0001/ game0001/deeper/ game0001/deeper/keep "},
    });
}

TEST(Savehunt, Options) {
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "other/"};
    RUN_CASES({
        {"-y", games, {"-y"}, "", "", 0, "other/ "},
        {"-Y", games, {"-Y"}, "", "", 0, "other/ "},
        {"/y", games, {"/y"}, "", "", 0, "other/ "},
        {"/yes", games, {"/yes"}, "", "", 0, "other/ "},
        {"ignored",
         games,
         {"-x", "y", "d"},
         "n",
         ASKED,
         0,
         "game.sav game0001/ game0001/f other/ "},
        {"-d one directory only",
         games,
         {"-dGAME0001"},
         "y\n",
         BANNER +
             "Do you wish to delete directory GAME0001 (y/n)?\r\r\n\r\r\nRemoving "
             "GAME0001...\r\r\n" +
             "Removing f\r\n\r\r\nGAME0001 has been deleted.\r\n\r",
         0,
         "game.sav other/ "},
        {"-d declined",
         games,
         {"/DGAME0001"},
         "n\n",
         BANNER + "Do you wish to delete directory GAME0001 (y/n)?\r\r\n",
         0,
         "game.sav game0001/ game0001/f other/ "},
        {"-d batch", games, {"-dgame0001", "-y"}, "", "", 0, "game.sav other/ "},
        {"-d of a name beyond ASCII, as UTF-8",
         {"g\xc3\xa4me/", "g\xc3\xa4me/f"},
         {"-dg\xc3\xa4me", "-y"},
         "",
         "",
         0,
         ""},
        {"-d with nothing after it",
         games,
         {"-d"},
         "",
         BANNER + "\r\r\nCould not find  directory.\r\n\r",
         1,
         "game.sav game0001/ game0001/f other/ "},
        {"-d with a pattern",
         games,
         {"-dgame*"},
         "",
         BANNER + "\r\r\nCould not find game* directory.\r\n\r",
         1,
         "game.sav game0001/ game0001/f other/ "},
        {"-d names a file",
         games,
         {"-dgame.sav"},
         "",
         BANNER + "\r\r\nCould not find game.sav directory.\r\n\r",
         1,
         "game.sav game0001/ game0001/f other/ "},
        {"-d path",
         games,
         {"-d./game0001"},
         "",
         BANNER + "\r\r\nCould not find ./game0001 directory.\r\n\r",
         1,
         "game.sav game0001/ game0001/f other/ "},
        {"-d later wins", games, {"-dother", "-dgame0001", "-y"}, "", "", 0, "game.sav other/ "},
        {"-dir is ir", {"ir/", "dir/"}, {"-dir", "-y"}, "", "", 0, "dir/ "},
        {"-d name cut to 13",
         {"abcdefghijklm/", "abcdefghijklm/x"},
         {"-dabcdefghijklmnop", "-y"},
         "",
         "",
         0,
         ""},
        {"-d any directory, not a same-named file first",
         {"GAME0001", "game0001/"},
         {"-dgame0001", "-y"},
         "",
         "",
         0,
         "GAME0001 "},
        {"-d directory keeps a subdirectory",
         {"g/", "g/sub/"},
         {"-dg"},
         "y",
         BANNER + "Do you wish to delete directory g (y/n)?\r\r\n\r\r\nRemoving g...\r\r\n\r\r\ng "
                  "could not be deleted.\r\n\r",
         1,
         "g/ g/sub/ "},
    });
}

// --help and --version, as any argument and spelled so: shown, and nothing else done, the
// question not even asked (the input stays unread). From a pipe an answer is one byte.
TEST(Savehunt, HelpAndVersion) {
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "other/"};
    const std::string kept = "game.sav game0001/ game0001/f other/ ";
    RUN_CASES(
        {
            {"--help", games, {"--help"}, "y\n", HELP + "y\n", 0, kept},
            {"--version", games, {"--version"}, "y\n", VERSION + "y\n", 0, kept},
            {"--help beside -y and -d",
             games,
             {"-y", "-dgame0001", "--help"},
             "y\n",
             HELP + "y\n",
             0,
             kept},
            {"the first of the two",
             games,
             {"x", "--version", "--help"},
             "y\n",
             VERSION + "y\n",
             0,
             kept},
            {"others: --helps, --HELP, -help",
             games,
             {"--helps", "--HELP", "-help"},
             "n\n",
             ASKED + "\n",
             0,
             kept},
            {"from a pipe one byte answers, the rest stays",
             games,
             {},
             "no, yes\n",
             ASKED + "o, yes\n",
             0,
             kept},
        },
        SAVEHUNT, {}, true);
}

// --dry-run lists what a yes would delete, in the order it would (a directory after its
// files), asks nothing and deletes nothing. A directory that a subdirectory keeps is not on
// the list; what the system would refuse cannot be known.
TEST(Savehunt, DryRun) {
    const std::vector<ITEM> all = {"game.sav",    "GAME.001!", "game1.dat", "quarn.com",
                                   "kolby.out",   "FERIN.DAT", "game0001/", "game0001/a",
                                   "game0001/b!", "Game2/",    "Game2/x",   "notes.txt"};
    const std::string kept = "FERIN.DAT GAME.001 Game2/ Game2/x game.sav game0001/ game0001/a "
                             "game0001/b game1.dat kolby.out notes.txt quarn.com ";
    const std::string list = "Would remove GAME.001\r\nWould remove game.sav\r\n"
                             "Would remove kolby.out\r\nWould remove FERIN.DAT\r\n"
                             "Would remove game0001/a\r\nWould remove game0001/b\r\n"
                             "Would remove game0001 directory\r\n"
                             "Would remove Game2/x\r\nWould remove Game2 directory\r\n";
    const std::vector<ITEM> nested = {"game0001/", "game0001/deeper/", "game0001/deeper/keep",
                                      "game0001/f"};
    RUN_CASES(
        {
            {"the list",
             all,
             {"--dry-run"},
             "y\n",
             DETECTED + "\r\r\n" + list + NOTHING_DELETED + "y\n",
             0,
             kept},
            {"with -y the list alone", all, {"-y", "--dry-run"}, "y\n", list + "y\n", 0, kept},
            {"-d: its files, then it",
             all,
             {"--dry-run", "-dGAME0001"},
             "y\n",
             BANNER + "Would remove game0001/a\r\nWould remove game0001/b\r\n"
                      "Would remove game0001 directory\r\n\r\r\n"
                      "Dry run: GAME0001 has not been deleted.\r\n\ry\n",
             0,
             kept},
            {"a directory kept by a subdirectory",
             nested,
             {"--dry-run", "-y"},
             "",
             "Would remove game0001/f\r\n",
             0,
             "game0001/ game0001/deeper/ game0001/deeper/keep game0001/f "},
            {"nothing to find", {"notes.txt"}, {"--dry-run"}, "y\n", NONE + "y\n", 0, "notes.txt "},
            {"-d not found",
             {"notes.txt"},
             {"--dry-run", "-dgame0001"},
             "y\n",
             BANNER + "\r\r\nCould not find game0001 directory.\r\n\ry\n",
             1,
             "notes.txt "},
            {"another: --dry-runs",
             {"game.sav"},
             {"--dry-runs"},
             "n\n",
             ASKED + "\n",
             0,
             "game.sav "},
        },
        SAVEHUNT, {}, true);
    // Not even made writable: every mode, date and byte stays.
    SCRATCH dir;
    BUILD(dir.path, all);
    std::string before = SNAPSHOT(dir.path);
    EXPECT_EQ(RUN(SAVEHUNT, {"--dry-run"}, dir.path, "y\n").status, 0);
    EXPECT_EQ(SNAPSHOT(dir.path), before);
}

// Names as they stand on disk: the exact spelling before its case twin, and a "\" in a name
// as part of it.
TEST(Savehunt, NamesAsOnDisk) {
    POSIX_ONLY("names holding \\ and names differing only in case exist on POSIX systems only");
    const std::vector<ITEM> twins = {"GAME0001/", "GAME0001/a", "game0001/", "game0001/b"};
    RUN_CASES({
        {"-d the exact spelling beside its case twin",
         twins,
         {"-dgame0001"},
         "y",
         BANNER + "Do you wish to delete directory game0001 (y/n)?\r\r\n\r\r\nRemoving "
                  "game0001...\r\r\nRemoving b\r\n\r\r\ngame0001 has been deleted.\r\n\r",
         0,
         "GAME0001/ GAME0001/a "},
        {"-d the other exact spelling",
         twins,
         {"-dGAME0001", "-y"},
         "",
         "",
         0,
         "game0001/ game0001/b "},
        {"-d neither spelling: the first in byte order",
         twins,
         {"-dGame0001", "-y"},
         "",
         "",
         0,
         "game0001/ game0001/b "},
        {"a backslash in a name is part of it",
         {"game\\1/", "game\\1/f", "game.x\\y", "game.sav", "game\\2/", "game\\2/sub/"},
         {},
         "y",
         ASKED + REMOVING +
             "Removing game.sav\r\nRemoving game.x\\y\r\nRemoving game\\1 directory...\r\n"
             "Removing f\r\nRemoving game\\2 directory...\r\n" +
             NOT_ALL,
         1,
         "game\\2/ game\\2/sub/ "},
        {"-d a name with a backslash: a pattern holding a separator matches nothing",
         {"game\\1/"},
         {"-dgame\\1", "-y"},
         "",
         "",
         1,
         "game\\1/ "},
    });
}

// A directory that can be entered but not listed has not been looked at: it is not one
// without saved games.
TEST(Savehunt, ADirectoryThatCannotBeRead) {
    POSIX_ONLY("wine runs a program as the user who starts it, and keeps no access lists");
    SCRATCH dir;
    BUILD(dir.path, {"game.sav", "game0001/", "game0001/f"});
    int user = -1;
    if (geteuid() == 0)
        user = 65534; // root would read it anyway: nobody cannot
    chmod(dir.path.c_str(), 0311);
    const struct {
        std::vector<std::string> args;
        std::string out;
    } runs[] = {
        {{}, BANNER + "Could not read %D directory.\r\r\n"},
        {{"-dgame0001"}, BANNER + "\r\r\nCould not read %D directory.\r\n\r"},
        {{"-y"}, ""},
        {{"--dry-run"}, BANNER + "Could not read %D directory.\r\r\n"},
    };
    for (const auto &run : runs) {
        RESULT r = RUN(SAVEHUNT, run.args, dir.path, "y", {}, user);
        if (r.status >= 124 && r.status <= 127)
            GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
        EXPECT_EQ(r.out, EXPAND(run.out, dir.path));
        EXPECT_EQ(r.status, 1);
    }
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(TREE(dir.path), "game.sav game0001/ game0001/f ");
}

TEST(Savehunt, LinksAreDeletedNeverFollowed) {
    POSIX_ONLY("wine shows a symbolic link to a file as the file, and deletes what it leads to");
    SCRATCH outside;
    BUILD(outside.path, {"canary!", "dir/", "dir/canary"});
    std::string before = SNAPSHOT(outside.path);
    RUN_CASES({
        {"links",
         {"game.lnk->" + outside / "canary", "game0001->" + outside / "dir", "game0002/",
          "game0002/inner->" + outside / "canary", "game0002/sub->" + outside / "dir"},
         {"-y"},
         "",
         "",
         0,
         "game0001-> "},
        {"-d through a link",
         {"game0001->" + outside / "dir"},
         {"-dgame0001"},
         "",
         BANNER + "\r\r\nCould not find game0001 directory.\r\n\r",
         1,
         "game0001-> "},
    });
    EXPECT_EQ(SNAPSHOT(outside.path), before);
    struct stat st;
    ASSERT_EQ(stat((outside / "canary").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// Wine lists a symbolic link to a directory as a link, but opens what it leads to even when
// asked for the link itself: the Windows programs never enter one, and leave it standing.
TEST(Savehunt, LinksToDirectoriesUnderWine) {
    if (WINDOWS_PROGRAMS() == nullptr)
        GTEST_SKIP() << "for the Windows programs under wine (the others delete links: above)";
    SCRATCH outside;
    BUILD(outside.path, {"canary!", "dir/", "dir/canary"});
    std::string before = SNAPSHOT(outside.path);
    RUN_CASES({{"links to a directory, at the top and inside a saved-game directory",
                {"game0001->" + outside / "dir", "game0002/", "game0002/s",
                 "game0002/sub->" + outside / "dir"},
                {"-y"},
                "",
                "",
                1,
                "game0001-> game0002/ game0002/sub-> "}});
    EXPECT_EQ(SNAPSHOT(outside.path), before);
}

TEST(Savehunt, RefusedDeletionsAreReported) {
    RUN_CASES(
        {
            {"a file refused",
             {"game.sav", "game.001"},
             {},
             "y",
             ASKED + REMOVING + "Removing game.001\r\nRemoving game.sav\r\n" + NOT_ALL,
             1,
             "game.sav "},
            {"a directory refused", {"game0001/"}, {"-y"}, "", "", 1, "game0001/ "},
            {"-d directory refused",
             {"game0001/"},
             {"-dgame0001"},
             "y",
             BANNER + "Do you wish to delete directory game0001 (y/n)?\r\r\n\r\r\nRemoving "
                      "game0001...\r\r\n\r\r\ngame0001 could not be deleted.\r\n\r",
             1,
             "game0001/ "},
            {"a dry run lists what would be refused",
             {"game.sav", "game0001/"},
             {"--dry-run", "-y"},
             "",
             "Would remove game.sav\r\nWould remove game0001 directory\r\n",
             0,
             "game.sav game0001/ "},
        },
        SAVEHUNT_SEAM, {"DOS_FAULTS=delete:GAME.SAV,rmdir:game0001"});
}

// Where a mode cannot be changed by name without following a link (musl without /proc says
// ENOENT), a read-only save is still made writable, through a descriptor, and deleted.
TEST(Savehunt, ReadOnlySavesWhereModesChangeOnlyThroughADescriptor) {
    POSIX_ONLY("the fault nochmodat has no Windows meaning: the layer there changes the "
               "read-only attribute through a handle only");
    RUN_CASES({{"a read-only file and a read-only directory's file",
                {"game.sav!", "game0001/", "game0001/a!"},
                {"-y"},
                "",
                "",
                0,
                ""}},
              SAVEHUNT_SEAM, {"DOS_FAULTS=nochmodat:game.sav,nochmodat:a"});
}

TEST(Savehunt, AsAnUnprivilegedUserWhatTheSystemRefusesIsReported) {
    POSIX_ONLY("wine runs a program as the user who starts it, and keeps no access lists");
    SCRATCH dir;
    BUILD(dir.path, {"game.sav", "game0001/", "game0001/kept"});
    int user = -1;
    if (geteuid() == 0) {
        user = 65534; // nobody: may delete at the top, not inside root's game0001
        chmod(dir.path.c_str(), 0777);
    } else {
        chmod((dir / "game0001").c_str(), 0555);
    }
    RESULT r = RUN(SAVEHUNT, {"-y"}, dir.path, "", {}, user);
    if (r.status == 126 || r.status == 127 || r.status == 125)
        GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(TREE(dir.path), "game0001/ game0001/kept ");
}

// Random trees against an independent statement of what must survive "savehunt -y".
std::string UP(std::string s) {
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string BASE(const std::string &n) {
    return UP(n.substr(0, n.rfind('.') == std::string::npos ? n.size() : n.rfind('.')));
}
bool HAS_DOT(const std::string &n) {
    return n.find('.') != std::string::npos;
}

TEST(Savehunt, RandomTreesKeepExactlyWhatTheyShould) {
    SCRATCH outside;
    BUILD(outside.path, {"canary!", "dir/", "dir/canary"});
    std::string outside_before = SNAPSHOT(outside.path);
    const std::vector<std::string> names = {
        "game.sav",  "GAME.001", "game",      "Game1.dat", "game0001",     "GAME0002",
        "game00001", "gamer.x",  "quarn.com", "QUARN.COM", "kolby.out",    "Ferin.Dat",
        "notes.txt", "game.lnk", "game2.d",   "agame.sav", "game.sav.bak", ".game"};
    // Under wine, no links: it shows a link to a file as the file (see above).
    const bool links = WINDOWS_PROGRAMS() == nullptr;
    std::mt19937 rng(1994);
    for (int round = 0; round < 150; round++) {
        SCRATCH dir;
        std::set<std::string> used;
        struct CHOICE {
            std::string name;
            int kind; // 0 file, 1 read-only file, 2 dir, 3 dir with a subdirectory, 4 link to a
                      // file, 5 link to a dir
        };
        std::vector<CHOICE> items;
        std::vector<ITEM> tree;
        for (const std::string &n : names) {
            if (rng() % 2 || used.count(UP(n)))
                continue;
            used.insert(UP(n));
            CHOICE it{n, static_cast<int>(rng() % (links ? 6 : 4))};
            items.push_back(it);
            switch (it.kind) {
            case 0:
                tree.push_back(n);
                break;
            case 1:
                tree.push_back(n + "!");
                break;
            case 2:
                tree.insert(tree.end(), {n + "/", n + "/a", n + "/b!"});
                if (links)
                    tree.push_back(n + "/l->" + outside / "canary");
                break;
            case 3:
                tree.insert(tree.end(), {n + "/", n + "/a", n + "/sub/", n + "/sub/keep"});
                break;
            case 4:
                tree.push_back(n + "->" + outside / "canary");
                break;
            case 5:
                tree.push_back(n + "->" + outside / "dir");
                break;
            }
        }
        BUILD(dir.path, tree);

        bool marker = false, detected = false;
        for (const CHOICE &it : items) {
            bool is_dir = it.kind == 2 || it.kind == 3;
            marker |= !is_dir && UP(it.name) == "QUARN.COM";
            size_t len = BASE(it.name).size();
            detected |=
                is_dir && !HAS_DOT(it.name) && UP(it.name).rfind("GAME", 0) == 0 && len <= 8;
            detected |= !is_dir && UP(it.name) == "GAME.SAV";
        }
        std::vector<std::string> left;
        bool kept_any = false;
        for (const CHOICE &it : items) {
            bool is_dir = it.kind == 2 || it.kind == 3;
            std::string n = it.name;
            bool goes = false;
            if (detected && !is_dir)
                goes =
                    BASE(n) == "GAME" || (marker && (UP(n) == "KOLBY.OUT" || UP(n) == "FERIN.DAT"));
            bool emptied = detected && is_dir && BASE(n).rfind("GAME", 0) == 0;
            if (goes)
                continue;
            if (emptied && it.kind == 2)
                continue;
            if (emptied) { // its subdirectory keeps it
                kept_any = true;
                left.insert(left.end(), {n + "/", n + "/sub/", n + "/sub/keep"});
                continue;
            }
            switch (it.kind) {
            case 0:
            case 1:
                left.push_back(n);
                break;
            case 2:
                left.insert(left.end(), {n + "/", n + "/a", n + "/b"});
                if (links)
                    left.push_back(n + "/l->");
                break;
            case 3:
                left.insert(left.end(), {n + "/", n + "/a", n + "/sub/", n + "/sub/keep"});
                break;
            default:
                left.push_back(n + "->");
            }
        }
        std::sort(left.begin(), left.end());
        std::string expected;
        for (auto &l : left)
            expected += l + " ";

        RESULT r = RUN(SAVEHUNT, {"-y"}, dir.path);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, kept_any ? 1 : 0) << "round " << round;
        ASSERT_EQ(TREE(dir.path), expected) << "round " << round;
        ASSERT_EQ(SNAPSHOT(outside.path), outside_before) << "round " << round;
    }
    struct stat st;
    ASSERT_EQ(stat((outside / "canary").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

} // namespace
