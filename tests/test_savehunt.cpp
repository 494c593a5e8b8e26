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

// The program followed by cat on the same input, so that what the program left unread
// comes after its output.
const char *const UNREAD_TOO = "\"$0\" \"$@\"; s=$?; cat; exit $s";
// The program's standard output on a full disk.
const char *const INTO_FULL_DISK = "exec \"$0\" \"$@\" > /dev/full";

const std::string BANNER = "Kestrava saved game finder.\r\r\n\r\r\n";
struct CASE {
    const char *what;
    std::vector<ITEM> tree;
    std::vector<std::string> args;
    std::string input, out; // "%D" in out and err stands for the directory
    int status;
    std::string left;
    std::string err = ""; // standard error, "\n" the host's line end
};

std::string EXPAND(std::string s, const std::string &dir) {
    for (size_t at; (at = s.find("%D")) != std::string::npos;)
        s.replace(at, 2, dir);
    return s;
}

// With a shell command the program is run by /bin/sh -c with it, the program and its
// arguments being "$0" and "$@". A case whose tree the file system cannot hold is left out,
// and the test then skipped for it after the others.
void RUN_CASES(const std::vector<CASE> &cases, const std::string &program = SAVEHUNT,
               const std::vector<std::string> &env = {}, const char *shell = nullptr) {
    std::string left_out;
    for (const CASE &c : cases) {
        SCRATCH dir;
        if (!BUILD_IF_FIT(dir.path, c.tree, c.what, &left_out))
            continue;
        std::vector<std::string> args = {"-c", shell != nullptr ? shell : ""};
        for (const std::string &part : COMMAND(program, c.args))
            args.push_back(part);
        RESULT r = shell != nullptr ? RUN("/bin/sh", args, dir.path, c.input, env)
                                    : RUN(program, c.args, dir.path, c.input, env);
        EXPECT_EQ(r.out, EXPAND(c.out, HOST_PATH(dir.path))) << c.what;
        EXPECT_EQ(r.err, HOST_LINES(EXPAND(c.err, HOST_PATH(dir.path)))) << c.what;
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
const std::string VERSION = HOST_LINES("savehunt (kvautils) " KVA_VERSION "\n");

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
         "game0001/ game0001/deeper/ game0001/deeper/keep ",
         "savehunt: cannot remove 'game0001': Directory not empty\n"},
    });
}

TEST(Savehunt, Options) {
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "other/"};
    RUN_CASES({
        {"-y", games, {"-y"}, "", "", 0, "other/ "},
        {"-Y", games, {"-Y"}, "", "", 0, "other/ "},
        {"/y", games, {"/y"}, "", "", 0, "other/ "},
        {"/yes", games, {"/yes"}, "", "", 0, "other/ "},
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
        {"-d NAME as two arguments",
         games,
         {"/D", "GAME0001"},
         "y\n",
         BANNER +
             "Do you wish to delete directory GAME0001 (y/n)?\r\r\n\r\r\nRemoving "
             "GAME0001...\r\r\n" +
             "Removing f\r\n\r\r\nGAME0001 has been deleted.\r\n\r",
         0,
         "game.sav other/ "},
        {"-d NAME: an option after -d stays one",
         games,
         {"-d", "-y"},
         "",
         "",
         1,
         "game.sav game0001/ game0001/f other/ ",
         "savehunt: cannot remove '': No such directory\n"},
        {"-d NAME cut to 13",
         {"abcdefghijklm/", "abcdefghijklm/x"},
         {"-y", "-d", "abcdefghijklmnop"},
         "",
         "",
         0,
         ""},
        {"-d at the end names nothing",
         games,
         {"-y", "-d"},
         "",
         "",
         1,
         "game.sav game0001/ game0001/f other/ ",
         "savehunt: cannot remove '': No such directory\n"},
        {"-d batch of a directory not there",
         games,
         {"-y", "-dgame0009"},
         "",
         "",
         1,
         "game.sav game0001/ game0001/f other/ ",
         "savehunt: cannot remove 'game0009': No such directory\n"},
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
         "g/ g/sub/ ",
         "savehunt: cannot remove 'g': Directory not empty\n"},
    });
}

// An argument the program does not know is refused before anything is done: one line on
// standard error, status 2, no banner, nothing asked or deleted (a yes is waiting), whatever
// else is given.
const std::string HERE = " (savehunt works in the current directory)\n";
TEST(Savehunt, RefusedArguments) {
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "other/"};
    const std::string kept = "game.sav game0001/ game0001/f other/ ";
    RUN_CASES({
        {"an unknown letter", games, {"-x"}, "y\n", "", 2, kept, "savehunt: invalid option '-x'\n"},
        {"an unknown letter after /",
         games,
         {"/xyz"},
         "y\n",
         "",
         2,
         kept,
         "savehunt: invalid option '/xyz'\n"},
        {"a dash alone", games, {"-"}, "y\n", "", 2, kept, "savehunt: invalid option '-'\n"},
        {"a misspelt long option beside -y",
         games,
         {"--dryrun", "-y"},
         "",
         "",
         2,
         kept,
         "savehunt: unrecognized option '--dryrun'\n"},
        {"long options only as spelled",
         games,
         {"--helps", "--HELP", "--dry-runs", "--"},
         "y\n",
         "",
         2,
         kept,
         "savehunt: unrecognized option '--helps'\nsavehunt: unrecognized option '--HELP'\n"
         "savehunt: unrecognized option '--dry-runs'\nsavehunt: unrecognized option '--'\n"},
        {"a word", games, {"saves"}, "y\n", "", 2, kept, "savehunt: 'saves': not an option" + HERE},
        {"a word that is a letter",
         games,
         {"y", "-y"},
         "",
         "",
         2,
         kept,
         "savehunt: 'y': not an option" + HERE},
        {"a directory name after -y",
         games,
         {"-y", "other"},
         "",
         "",
         2,
         kept,
         "savehunt: 'other': not an option" + HERE},
        {"a Windows path",
         games,
         {"C:\\saves"},
         "y\n",
         "",
         2,
         kept,
         "savehunt: 'C:\\saves': not an option" + HERE},
        {"refused before help is shown",
         games,
         {"--help", "-x"},
         "",
         "",
         2,
         kept,
         "savehunt: invalid option '-x'\n"},
        {"the word after -d NAME",
         games,
         {"-d", "game0001", "-y", "x"},
         "",
         "",
         2,
         kept,
         "savehunt: 'x': not an option" + HERE},
        {"-d NAME too",
         games,
         {"-dgame0001", "-y", "game0001"},
         "",
         "",
         2,
         kept,
         "savehunt: 'game0001': not an option" + HERE},
    });
}

// On POSIX an argument beginning with "/" is a path as soon as it holds another "/" (or is
// "/" alone): "/young/saves" is not /y, nor "/data/x" /d.
TEST(Savehunt, PathsAreNotSwitchesOnPosix) {
    POSIX_ONLY("on Windows an argument beginning with \"/\" is a switch, as on DOS");
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "data/"};
    const std::string kept = "data/ game.sav game0001/ game0001/f ";
    RUN_CASES({
        {"/young/saves",
         games,
         {"/young/saves"},
         "",
         "",
         2,
         kept,
         "savehunt: '/young/saves': not an option" + HERE},
        {"/data/x",
         games,
         {"/data/x"},
         "y\n",
         "",
         2,
         kept,
         "savehunt: '/data/x': not an option" + HERE},
        {"/ alone", games, {"/", "-y"}, "", "", 2, kept, "savehunt: '/': not an option" + HERE},
        {"a trailing /", games, {"/y/"}, "", "", 2, kept, "savehunt: '/y/': not an option" + HERE},
        {"switches still", games, {"/y", "/ddata"}, "", "", 0, "game.sav game0001/ game0001/f "},
        {"a path as the name of -d is no directory here",
         games,
         {"-d", "/data/x"},
         "",
         BANNER + "\r\r\nCould not find /data/x directory.\r\n\r",
         1,
         kept},
        {"-d and a switch: the two options",
         games,
         {"-d", "/data"},
         "",
         BANNER + "\r\r\nCould not find ata directory.\r\n\r",
         1,
         kept},
    });
}

// Help, in each of its spellings and beside the other options: the options told, with the
// host's line ends, status 0, nothing asked (the input stays unread) or deleted.
TEST(Savehunt, Help) {
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "other/"};
    const std::string kept = "game.sav game0001/ game0001/f other/ ";
    const std::vector<std::vector<std::string>> spellings = {{"--help"},
                                                             {"-h"},
                                                             {"-H"},
                                                             {"-help"},
                                                             {"/h"},
                                                             {"-?"},
                                                             {"/?"},
                                                             {"-y", "-dgame0001", "--help"},
                                                             {"-n", "-h", "-y"},
                                                             {"-h", "--version"}};
    for (const auto &args : spellings) {
        std::string what = "help:";
        for (const std::string &a : args)
            what += " " + a;
        SCRATCH dir;
        BUILD(dir.path, games);
        std::vector<std::string> sh = {"-c", UNREAD_TOO};
        for (const std::string &part : COMMAND(SAVEHUNT, args))
            sh.push_back(part);
        RESULT r = RUN("/bin/sh", sh, dir.path, "y\n");
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(TREE(dir.path), kept) << what;
        ASSERT_GE(r.out.size(), 2u) << what;
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "y\n") << what << ": the answer read";
        std::string help = r.out.substr(0, r.out.size() - 2);
        EXPECT_EQ(help.rfind("Usage: savehunt ", 0), 0u) << what;
        for (const char *option : {"-y", "-d NAME", "-dNAME", "-n", "--dry-run", "-h", "--help",
                                   "-?", "/?", "--version", "current directory", "Exit status"})
            EXPECT_NE(help.find(option), std::string::npos) << what << ": " << option;
        // Host text: every line, the last too, ends as the host ends lines.
        std::string lf;
        for (size_t at = 0; at < help.size(); at++)
            if (help.compare(at, 2, "\r\n") != 0)
                lf += help[at];
        EXPECT_EQ(help, HOST_LINES(lf)) << what;
        EXPECT_EQ(help.back(), '\n') << what;
    }
}

// --version: shown with the host's line ends, and nothing else done; of it and help the
// first counts. From a pipe an answer is one byte.
TEST(Savehunt, Version) {
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "other/"};
    const std::string kept = "game.sav game0001/ game0001/f other/ ";
    RUN_CASES(
        {
            {"--version", games, {"--version"}, "y\n", VERSION + "y\n", 0, kept},
            {"the first of the two",
             games,
             {"--version", "--help"},
             "y\n",
             VERSION + "y\n",
             0,
             kept},
            {"beside -y and -d",
             games,
             {"-y", "-dgame0001", "--version"},
             "y\n",
             VERSION + "y\n",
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
        SAVEHUNT, {}, UNREAD_TOO);
}

// --dry-run (-n) lists what a yes would delete, in the order it would (a directory after its
// files), asks nothing and deletes nothing. A directory that a subdirectory keeps is listed
// as kept, and the status is the real run's (1); what the system would refuse cannot be
// known.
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
            {"-n",
             all,
             {"-n"},
             "y\n",
             DETECTED + "\r\r\n" + list + NOTHING_DELETED + "y\n",
             0,
             kept},
            {"/N and the rest of it", all, {"/Nothing", "-y"}, "y\n", list + "y\n", 0, kept},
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
             "Would remove game0001/f\r\nWould keep game0001 directory: it holds "
             "game0001/deeper\r\n",
             1,
             "game0001/ game0001/deeper/ game0001/deeper/keep game0001/f "},
            {"-d of a directory kept by a subdirectory",
             nested,
             {"-n", "-dgame0001"},
             "",
             BANNER + "Would remove game0001/f\r\nWould keep game0001 directory: it holds "
                      "game0001/deeper\r\n\r\r\nDry run: game0001 has not been deleted.\r\n\r",
             1,
             "game0001/ game0001/deeper/ game0001/deeper/keep game0001/f "},
            {"nothing to find", {"notes.txt"}, {"--dry-run"}, "y\n", NONE + "y\n", 0, "notes.txt "},
            {"-d not found",
             {"notes.txt"},
             {"--dry-run", "-dgame0001"},
             "y\n",
             BANNER + "\r\r\nCould not find game0001 directory.\r\n\ry\n",
             1,
             "notes.txt "},
        },
        SAVEHUNT, {}, UNREAD_TOO);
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
         "game\\2/ game\\2/sub/ ",
         "savehunt: cannot remove 'game\\2': Directory not empty\n"},
        {"-d a name with a backslash: a pattern holding a separator matches nothing",
         {"game\\1/"},
         {"-dgame\\1", "-y"},
         "",
         "",
         1,
         "game\\1/ ",
         "savehunt: cannot remove 'game\\1': No such directory\n"},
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
        EXPECT_EQ(r.err, "savehunt: cannot read directory '" + dir.path + "': Permission denied\n");
        EXPECT_EQ(r.status, 1);
    }
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(TREE(dir.path), "game.sav game0001/ game0001/f ");
}

// A saved-game directory that cannot be entered: a dry run does not call it removable, says
// it could not be read, and ends as the real run then does (1); the real run says what stays
// and why.
TEST(Savehunt, ASavedGameDirectoryThatCannotBeRead) {
    POSIX_ONLY("wine runs a program as the user who starts it, and keeps no access lists");
    SCRATCH dir;
    BUILD(dir.path, {"game.sav", "game0001/", "game0001/f"});
    int user = -1;
    if (geteuid() == 0) {
        user = 65534; // root would enter it anyway: nobody cannot, and may delete at the top
        chmod(dir.path.c_str(), 0777);
    }
    chmod((dir / "game0001").c_str(), 0);
    const std::string cannot = "savehunt: cannot open directory 'game0001': Permission denied\n";
    const struct {
        std::vector<std::string> args;
        std::string out, err;
    } runs[] = {
        {{"--dry-run"},
         DETECTED + "\r\r\nWould remove game.sav\r\nCould not read game0001 directory.\r\n" +
             NOTHING_DELETED,
         cannot},
        {{"--dry-run", "-y"},
         "Would remove game.sav\r\nCould not read game0001 directory.\r\n",
         cannot},
        {{"--dry-run", "-dgame0001"},
         BANNER + "Could not read game0001 directory.\r\n\r\r\nDry run: game0001 has not been "
                  "deleted.\r\n\r",
         cannot},
        {{"-y"}, "", cannot + "savehunt: cannot remove 'game0001': Directory not empty\n"},
    };
    for (const auto &run : runs) {
        RESULT r = RUN(SAVEHUNT, run.args, dir.path, "y", {}, user);
        if (r.status >= 124 && r.status <= 127)
            GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
        EXPECT_EQ(r.out, EXPAND(run.out, dir.path));
        EXPECT_EQ(r.err, run.err);
        EXPECT_EQ(r.status, 1);
    }
    chmod((dir / "game0001").c_str(), 0755);
    EXPECT_EQ(TREE(dir.path), "game0001/ game0001/f ");
}

// With few descriptors to spare a directory may be entered but not read: whatever the
// limit, a dry run calls removable only what the real run then removes, and ends as it does.
TEST(Savehunt, ADryRunForeseesTheRealRunUnderADescriptorLimit) {
    POSIX_ONLY("wine needs descriptors of its own: the limit would stop wine, not the program");
    for (long limit : {4, 5, 6, 8}) {
        SCRATCH dir;
        BUILD(dir.path, {"game.sav", "game0001/", "game0001/f", "game0002/", "game0002/g"});
        CONDITIONS when;
        when.open_files = limit;
        RESULT dry = RUN_UNDER(when, SAVEHUNT, {"--dry-run", "-y"}, dir.path);
        ASSERT_EQ(TREE(dir.path), "game.sav game0001/ game0001/f game0002/ game0002/g ");
        RESULT real = RUN_UNDER(when, SAVEHUNT, {"-y"}, dir.path);
        EXPECT_EQ(dry.status, real.status) << limit << ": " << dry.out << dry.err;
        for (const std::string name : {"game0001", "game0002"})
            EXPECT_EQ(dry.out.find("Would remove " + name + " directory") != std::string::npos,
                      !EXISTS(dir / name))
                << limit << ": " << name << ": " << dry.out;
        EXPECT_EQ(dry.err.empty(), dry.status == 0) << limit << ": " << dry.err;
    }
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
                "game0001-> game0002/ game0002/sub-> ",
                "savehunt: cannot remove 'game0002/sub': Operation not supported\n"
                "savehunt: cannot remove 'game0002': Directory not empty\n"}});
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
             "game.sav ",
             "savehunt: cannot remove 'game.sav': Permission denied\n"},
            {"a directory refused",
             {"game0001/"},
             {"-y"},
             "",
             "",
             1,
             "game0001/ ",
             "savehunt: cannot remove 'game0001': Permission denied\n"},
            {"-d directory refused",
             {"game0001/"},
             {"-dgame0001"},
             "y",
             BANNER + "Do you wish to delete directory game0001 (y/n)?\r\r\n\r\r\nRemoving "
                      "game0001...\r\r\n\r\r\ngame0001 could not be deleted.\r\n\r",
             1,
             "game0001/ ",
             "savehunt: cannot remove 'game0001': Permission denied\n"},
            {"a dry run lists what would be refused",
             {"game.sav", "game0001/"},
             {"--dry-run", "-y"},
             "",
             "Would remove game.sav\r\nWould remove game0001 directory\r\n",
             0,
             "game.sav game0001/ "},
        },
        SAVEHUNT_SEAM, {"DOS_FAULTS=delete:GAME.SAV,rmdir:game0001"});
    // A file that stays inside keeps its directory: both are said, the file by its path.
    RUN_CASES({{"a file refused inside a directory",
                {"game0001/", "game0001/a", "game0001/b", "game0002/", "game0002/a"},
                {"-y"},
                "",
                "",
                1,
                "game0001/ game0001/a game0002/ game0002/a ",
                "savehunt: cannot remove 'game0001/a': Permission denied\n"
                "savehunt: cannot remove 'game0001': Directory not empty\n"
                "savehunt: cannot remove 'game0002/a': Permission denied\n"
                "savehunt: cannot remove 'game0002': Directory not empty\n"}},
              SAVEHUNT_SEAM, {"DOS_FAULTS=delete:a"});
}

// Output that cannot be written ends in status 2, said on standard error: help, version, a
// dry run's list, every message. A question that could not be shown is not answered, so
// nothing is deleted; -y writes nothing, and deletes.
TEST(Savehunt, OutputThatCannotBeWritten) {
    if (!EXISTS("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "other/"};
    const std::string kept = "game.sav game0001/ game0001/f other/ ";
    const std::string full = "savehunt: write error: No space left on device\n";
    RUN_CASES(
        {
            {"--help", games, {"--help"}, "", "", 2, kept, full},
            {"-h", games, {"-h"}, "", "", 2, kept, full},
            {"--version", games, {"--version"}, "", "", 2, kept, full},
            {"a dry run", games, {"--dry-run"}, "y\n", "", 2, kept, full},
            {"a dry run's list alone", games, {"-n", "-y"}, "", "", 2, kept, full},
            {"the question unseen", games, {}, "y\n", "", 2, kept, full},
            {"-d: the question unseen", games, {"-dgame0001"}, "y\n", "", 2, kept, full},
            {"nothing found", {"other/"}, {}, "", "", 2, "other/ ", full},
            {"-y writes nothing", games, {"-y"}, "", "", 0, "other/ "},
            {"a refused argument, and nothing written",
             games,
             {"-x"},
             "",
             "",
             2,
             kept,
             "savehunt: invalid option '-x'\n"},
        },
        SAVEHUNT, {}, INTO_FULL_DISK);
    // Closed, or its reader gone.
    POSIX_ONLY("under wine a closed standard output takes the writes, and a broken pipe is "
               "\"Pipe not connected\"");
    SCRATCH dir;
    BUILD(dir.path, games);
    for (auto output : {CONDITIONS::CLOSED, CONDITIONS::BROKEN_PIPE}) {
        CONDITIONS when;
        when.output = output;
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {"-n", "-y"}}) {
            RESULT r = RUN_UNDER(when, SAVEHUNT, args, dir.path);
            EXPECT_EQ(r.status, 2) << args[0];
            if (output == CONDITIONS::BROKEN_PIPE) {
                EXPECT_EQ(r.err, HOST_LINES("savehunt: write error: Broken pipe\n")) << args[0];
            }
        }
    }
    EXPECT_EQ(TREE(dir.path), kept);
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
    EXPECT_EQ(r.err, "savehunt: cannot remove 'game0001/kept': Permission denied\n"
                     "savehunt: cannot remove 'game0001': Directory not empty\n");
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
