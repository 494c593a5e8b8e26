// filevet-mklst end to end: its command line, the records it writes, and the list that -o
// replaces only when the whole of the new one is on the disk.
#include "harness.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest name a record takes: at 25 bytes it passes, and the one character that other cases
// put after it makes 26, which is refused. Both sides of the limit are thus tested with the same
// constant.
const std::string NAME25(25, 'N');
const std::string MARK = "\xEF\xBB\xBF"; // UTF-8's byte-order mark
// Holds a name that none of the INPUTS gives, so a list left alone can't be mistaken for one newly
// made from them.
const std::string OLD = LIST({"OLD.EXE"});
const std::string LST = "FILEVET.LST";

// Inputs that several cases read.
const std::vector<ITEM> INPUTS = {
    {"a.txt", MARK + "A.DAT\r\nB.DAT"}, // its last line has no line end
    {"b.txt", MARK + "C.DAT\r\n"},
    {"sub/"},
};

// Takes the tree by value and adds to that copy, so the shared INPUTS stay as they are for the
// next case.
std::vector<ITEM> WITH(std::vector<ITEM> tree, const std::vector<ITEM> &more) {
    tree.insert(tree.end(), more.begin(), more.end());
    return tree;
}

// What the records are made of, and where the names come from.
TABLE(Mklst, RecordsFromStandardInputAndFiles, MKLST) {
    // What the directory must hold after the run, in the form TREE() gives: names in byte order, a
    // directory with its "/", a space after each one, the last included.
    const std::string inputs = "a.txt b.txt sub/ ";
    // The expected lists turn on where lines and inputs end. In the first case two blank lines
    // make no record, and the last name counts though no line end follows it. With a.txt before
    // b.txt, B.DAT has no line end either, so inputs joined before they are split into lines would
    // run it together with C.DAT. The case of "S.DAT" has it in standard input but not in the
    // list: once files are named, only "-" brings standard input in.
    return {
        CASE("standard input, DOS line ends and blank lines")
            .INPUT("KVA.EXE\r\nDATA\\TEAMS.DAT\n\n\r\n" + NAME25)
            .OUT(LIST({"KVA.EXE", "DATA\\TEAMS.DAT", NAME25}))
            .ERR("")
            .STATUS(0)
            .LEFT("")
            .FILE(LST, KEPT),
        CASE("a byte-order mark at the start of standard input")
            .INPUT(MARK + "KVA.EXE\r\n")
            .OUT(LIST({"KVA.EXE"}))
            .ERR("")
            .STATUS(0)
            .LEFT("")
            .FILE(LST, KEPT),
        CASE("a mark elsewhere is a name's bytes")
            .INPUT("KVA.EXE\n" + MARK + "B.DAT\n")
            .OUT(LIST({"KVA.EXE", MARK + "B.DAT"}))
            .ERR("")
            .STATUS(0)
            .LEFT("")
            .FILE(LST, KEPT),
        CASE("files in turn, each with its mark dropped, standard input left unread")
            .TREE(INPUTS)
            .ARGS({"a.txt", "b.txt"})
            .INPUT("S.DAT\n")
            .OUT(LIST({"A.DAT", "B.DAT", "C.DAT"}))
            .ERR("")
            .STATUS(0)
            .LEFT(inputs)
            .FILE(LST, KEPT),
        CASE("- is standard input where it stands")
            .TREE(INPUTS)
            .ARGS({"b.txt", "-", "a.txt"})
            .INPUT(MARK + "S.DAT\n")
            .OUT(LIST({"C.DAT", "S.DAT", "A.DAT", "B.DAT"}))
            .ERR("")
            .STATUS(0)
            .LEFT(inputs)
            .FILE(LST, KEPT),
        CASE("-- ends the options")
            .TREE({{"-o", "X.DAT\n"}})
            .ARGS({"--", "-o"})
            .OUT(LIST({"X.DAT"}))
            .ERR("")
            .STATUS(0)
            .LEFT("-o ")
            .FILE(LST, KEPT),
        CASE("-o writes the file and nothing to standard output")
            .TREE(INPUTS)
            .ARGS({"a.txt", "-o", "FILEVET.LST"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT("FILEVET.LST " + inputs)
            .FILE(LST, LIST({"A.DAT", "B.DAT"})),
        CASE("an input of no names writes nothing, an old list kept")
            .TREE({{"FILEVET.LST", LIST({"OLD.DAT"})}})
            .ARGS({"-o", "FILEVET.LST"})
            .INPUT("\r\n\n")
            .OUT("")
            .ERR("filevet-mklst: no file names given; nothing written\n")
            .STATUS(1)
            .LEFT("FILEVET.LST ")
            .FILE(LST, KEPT),
    };
}

// Names as a listing of the installation gives them (find . -type f; dir /s /b /a-d from
// cmd; Get-ChildItem -Name): "/" as "\\", no leading ".\\", FILEVET's own files left out,
// each said.
TABLE(Mklst, NamesAsAListingGivesThem, MKLST) {
    // The place is the input's name and a line number counted from 1; the name is quoted as it
    // stands after "./" is dropped, in the spelling it was given.
    auto left_out = [](const std::string &where, const std::string &name) {
        return "filevet-mklst: " + where + ": '" + name +
               "': left out, one of FILEVET's own files\n";
    };
    // Three rules meet in these names. Case doesn't matter: filevet.log is left out like
    // FILEVET.LST. Only the top directory counts: data\FILEVET.DAT stays in the list. And the
    // ending decides: tmp3 and tmp0 are left out, while tmpX and FILEVET.TXT are ordinary names.
    // Leaving names out is told on standard error but is no failure, so the status is still 0.
    return {
        CASE("find's output")
            .INPUT("./KVA.EXE\n./data/teams.dat\n./FILEVET.DAT\n./filevet.log\n./FILEVET.LST\n"
                   "./FILEVET.BAK\n./FILEVET.$00\n./FILEVET.LST.tmp3\n./data/FILEVET.DAT\n"
                   "./FILEVET.TXT\n")
            .OUT(LIST({"KVA.EXE", "data\\teams.dat", "data\\FILEVET.DAT", "FILEVET.TXT"}))
            .ERR(left_out("standard input:3", "FILEVET.DAT") +
                 left_out("standard input:4", "filevet.log") +
                 left_out("standard input:5", "FILEVET.LST") +
                 left_out("standard input:6", "FILEVET.BAK") +
                 left_out("standard input:7", "FILEVET.$00") +
                 left_out("standard input:8", "FILEVET.LST.tmp3"))
            .STATUS(0),
        CASE("find without -type f: the directory itself")
            .INPUT(".\n./KVA.EXE\n")
            .OUT(LIST({"KVA.EXE"}))
            .ERR("")
            .STATUS(0),
        CASE("cmd's and PowerShell's, and .\\ twice")
            .INPUT(".\\KVA.EXE\r\nDATA\\TEAMS.DAT\r\n.\\.\\SETUP.CFG\r\n")
            .OUT(LIST({"KVA.EXE", "DATA\\TEAMS.DAT", "SETUP.CFG"}))
            .ERR("")
            .STATUS(0),
        CASE("the name that -o writes and its temporary files")
            .TREE({{"names.txt", "./KVA.EXE\n./my.lst\n./MY.LST.tmp0\n./MY.LST.tmpX\n"}})
            .ARGS({"-o", "MY.LST", "names.txt"})
            .OUT("")
            .ERR(left_out("names.txt:2", "my.lst") + left_out("names.txt:3", "MY.LST.tmp0"))
            .STATUS(0)
            .FILE("MY.LST", LIST({"KVA.EXE", "MY.LST.tmpX"})),
        CASE("a name too long once ./ is dropped counts without it")
            .INPUT("./" + NAME25 + "\n")
            .OUT(LIST({NAME25}))
            .ERR("")
            .STATUS(0),
    };
}

// The NAMES are the host's own paths: a list beside the installation, or anywhere.
TEST(Mklst, NamesFilesByTheHostsPaths) {
    // The program runs in inst while names.txt lies one level up, so a program that took its
    // arguments by the rules for names inside a list could not open it.
    SCRATCH dir;
    BUILD(dir.path, {{"names.txt", "./KVA.EXE\n"}, {"inst/"}, {"inst/KVA.EXE", "x"}});
    const std::string list = LIST({"KVA.EXE"});
    // The same file by a relative path that climbs out of the current directory and by an absolute
    // one; both must give the same record.
    for (const std::string &names : {std::string("../names.txt"), HOST_PATH(dir / "names.txt")}) {
        RESULT r = RUN(MKLST, {names}, dir / "inst");
        EXPECT_EQ(r.err, "") << names;
        EXPECT_EQ(r.status, 0) << names;
        EXPECT_EQ(r.out, list) << names;
    }
    // The message repeats the argument as typed, "../none.txt", with no change of slashes.
    RESULT r = RUN(MKLST, {"../none.txt"}, dir / "inst");
    EXPECT_EQ(r.err, HOST_LINES("filevet-mklst: ../none.txt: No such file or directory\n"));
    EXPECT_EQ(r.status, 1);
}

// dir /s /b, or find "$PWD": absolute names. Below the current directory they become relative
// to it; any other is refused, and nothing is written.
TEST(Mklst, AbsoluteNames) {
    // inst2 is there for the refusal below: its path begins with all the characters of inst's, so
    // a comparison of prefixes that didn't also ask for a separator would accept it.
    SCRATCH dir;
    BUILD(dir.path, {{"inst/"}, {"inst/DATA/"}, {"inst2/"}});
    // The spelling of the path that the program itself sees; the input and the expected message
    // are both built from it.
    const std::string here = HOST_PATH(dir / "inst");
    // The current directory and the "/" after it are taken off, and the slash that remains turns
    // round: here + "/DATA/TEAMS.DAT" becomes DATA\TEAMS.DAT.
    RESULT r = RUN(MKLST, {}, dir / "inst", here + "/KVA.EXE\r\n" + here + "/DATA/TEAMS.DAT\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, LIST({"KVA.EXE", "DATA\\TEAMS.DAT"}));
    // A directory whose name only begins with the current one's is not below it.
    const std::string other = HOST_PATH(dir / "inst2") + "/KVA.EXE";
    // The first line is a good name, so this also shows that one refused name is enough to hold
    // back the whole list.
    r = RUN(MKLST, {"-o", "FILEVET.LST"}, dir / "inst", "./A.DAT\n" + other + "\n");
    EXPECT_EQ(r.err, HOST_LINES("filevet-mklst: standard input:2: '" + other +
                                "': not below the current directory, " + here + "\n"));
    EXPECT_EQ(r.status, 1);
    // Neither FILEVET.LST nor a temporary file may have appeared beside DATA.
    EXPECT_EQ(TREE(dir / "inst"), "DATA/ ");
}

// A command line not understood is refused, naming what was not understood: nothing read,
// nothing written, exit 2.
TABLE(Mklst, RefusesWhatItDoesNotKnow, MKLST) {
    // The entry is the argument at fault exactly as typed: for a missing or repeated name that is
    // "-o" itself, for a bad output name the name.
    auto refused = [](const std::string &entry, const std::string &reason) {
        return "filevet-mklst: " + entry + ": " + reason + " (see filevet-mklst --help)\n";
    };
    const std::string inputs = "a.txt b.txt sub/ ";
    // Most cases also name a.txt, which could be read, so the empty output shows that a mistake
    // anywhere on the line stops the run before any list is made. "-O" is unknown although "-o"
    // exists: options heed case, unlike file names. Both "/" and "\\" count as directory
    // separators in the name after -o, whatever the host.
    return {
        CASE("an unknown long option")
            .TREE(INPUTS)
            .ARGS({"--helps"})
            .INPUT("KVA.EXE\n")
            .OUT("")
            .ERR(refused("--helps", "unknown option"))
            .STATUS(2)
            .LEFT(inputs)
            .FILE(LST, KEPT),
        CASE("an unknown letter after a file")
            .TREE(INPUTS)
            .ARGS({"a.txt", "-O", "FILEVET.LST"})
            .OUT("")
            .ERR(refused("-O", "unknown option"))
            .STATUS(2)
            .LEFT(inputs)
            .FILE(LST, KEPT),
        CASE("-o with no name")
            .TREE(INPUTS)
            .ARGS({"a.txt", "-o"})
            .OUT("")
            .ERR(refused("-o", "a file name must follow"))
            .STATUS(2)
            .LEFT(inputs)
            .FILE(LST, KEPT),
        CASE("-o twice")
            .TREE(INPUTS)
            .ARGS({"-o", "A.LST", "-o", "B.LST", "a.txt"})
            .OUT("")
            .ERR(refused("-o", "given twice"))
            .STATUS(2)
            .LEFT(inputs)
            .FILE(LST, KEPT),
        CASE("-o with a directory")
            .TREE(INPUTS)
            .ARGS({"-o", "sub/FILEVET.LST", "a.txt"})
            .OUT("")
            .ERR(refused("sub/FILEVET.LST", "not a file of the current directory"))
            .STATUS(2)
            .LEFT(inputs)
            .FILE(LST, KEPT),
        CASE("-o with a DOS directory")
            .TREE(INPUTS)
            .ARGS({"-o", "sub\\FILEVET.LST", "a.txt"})
            .OUT("")
            .ERR(refused("sub\\FILEVET.LST", "not a file of the current directory"))
            .STATUS(2)
            .LEFT(inputs)
            .FILE(LST, KEPT),
    };
}

// Every input that cannot be read and every name too long is told of, where it is; then
// nothing is written, exit 1.
TABLE(Mklst, InputsThatCannotBeTaken, MKLST) {
    const std::string inputs = "a.txt b.txt long.txt sub/ ";
    const std::vector<ITEM> tree =
        WITH(INPUTS, {{"long.txt", "OK.DAT\n\n" + NAME25 + "X\r\nA\x1b[2J" + NAME25 + "\n"}});
    // Trouble in one input doesn't end the run at once: the case with two inputs expects all three
    // long names in one go, in the order they were read. The read error stands alone, though
    // long.txt also holds names too long. A directory given as input fails with a different system
    // message under Windows programs, hence the choice made there.
    return {
        CASE("an absent file among good ones")
            .TREE(tree)
            .ARGS({"a.txt", "none.txt", "b.txt"})
            .OUT("")
            .ERR("filevet-mklst: none.txt: No such file or directory\n")
            .STATUS(1)
            .LEFT(inputs)
            .FILE(LST, KEPT),
        CASE("a directory")
            .TREE(tree)
            .ARGS({"sub", "a.txt"})
            .OUT("")
            .ERR(WINDOWS_PROGRAMS() != nullptr ? "filevet-mklst: sub: Permission denied\n"
                                               : "filevet-mklst: sub: Is a directory\n")
            .STATUS(1)
            .LEFT(inputs)
            .FILE(LST, KEPT),
        CASE("names too long, in a file and in standard input")
            .TREE(tree)
            .ARGS({"long.txt", "-"})
            .INPUT("OK.DAT\n" + NAME25 + "Y")
            .OUT("")
            .ERR("filevet-mklst: long.txt:3: '" + NAME25 +
                 "X': 26 bytes long; a name may have at most 25\n"
                 "filevet-mklst: long.txt:4: 'A?[2J" +
                 NAME25 +
                 "': 30 bytes long; a name may have at most 25\n"
                 "filevet-mklst: standard input:2: '" +
                 NAME25 + "Y': 26 bytes long; a name may have at most 25\n")
            .STATUS(1)
            .LEFT(inputs)
            .FILE(LST, KEPT),
        CASE("a read that fails part-way")
            .TREE(tree)
            .ARGS({"a.txt", "long.txt"})
            .ENV({"DOS_FAULTS=read:LONG.TXT:10"})
            .OUT("")
            .ERR("filevet-mklst: long.txt: Input/output error\n")
            .STATUS(1)
            .LEFT(inputs)
            .FILE(LST, KEPT),
    };
}

// With -o, an old list stays as it was through every failure, and nothing is left beside it;
// the new one is written beside it, never into it.
TABLE(Mklst, TheOldListStaysUnlessTheNewOneIsWhole, MKLST) {
    // A list is already in place under the name that -o writes, which the cases then find either
    // replaced or kept.
    const std::vector<ITEM> tree = WITH(INPUTS, {{"FILEVET.LST", OLD}});
    // The same listing holds for success and failure. It shows only that no temporary file was
    // left; which list is there now is told by FILE in each case.
    const std::string after = "FILEVET.LST a.txt b.txt sub/ ";
    // Kept as a named vector because the insertion below needs a beginning and an end from one and
    // the same container.
    const std::vector<std::string> to_list = {"-o", "FILEVET.LST"};
    // Puts "-o FILEVET.LST" in front of a case's own arguments, so with({"a.txt"}) gives -o,
    // FILEVET.LST, a.txt. The argument is a copy, free to be changed.
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), to_list.begin(), to_list.end());
        return more;
    };
    // Two names from a.txt and one from b.txt, in the order in which the cases that succeed name
    // those files.
    const std::string NEW = LIST({"A.DAT", "B.DAT", "C.DAT"});
    // Two faults work as a pair: one on FILEVET.$00 stops the run, and one on FILEVET.LST is never
    // met, so the new records go to the temporary name and the list is replaced, not rewritten.
    // The read-only and directory cases start from INPUTS, not from tree, which already has an
    // entry at FILEVET.LST. In the last case the name is given in small letters, yet the directory
    // still shows FILEVET.LST.
    return {
        CASE("replaced")
            .TREE(tree)
            .ARGS(with({"a.txt", "b.txt"}))
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT(after)
            .FILE(LST, NEW),
        CASE("a name too long")
            .TREE(tree)
            .ARGS(with({"a.txt", "-"}))
            .INPUT(NAME25 + "X\n")
            .OUT("")
            .ERR("filevet-mklst: standard input:1: '" + NAME25 +
                 "X': 26 bytes long; a name may have at most 25\n")
            .STATUS(1)
            .LEFT(after)
            .FILE(LST, KEPT),
        CASE("an absent input")
            .TREE(tree)
            .ARGS(with({"a.txt", "none.txt"}))
            .OUT("")
            .ERR("filevet-mklst: none.txt: No such file or directory\n")
            .STATUS(1)
            .LEFT(after)
            .FILE(LST, KEPT),
        CASE("a read error")
            .TREE(tree)
            .ARGS(with({"b.txt", "a.txt"}))
            .ENV({"DOS_FAULTS=read:a.txt:5"})
            .OUT("")
            .ERR("filevet-mklst: a.txt: Input/output error\n")
            .STATUS(1)
            .LEFT(after)
            .FILE(LST, KEPT),
        CASE("a write that stops short, as on a full disk")
            .TREE(tree)
            .ARGS(with({"a.txt", "b.txt"}))
            .ENV({"DOS_FAULTS=write:FILEVET.$00:40"})
            .OUT("")
            .ERR("filevet-mklst: cannot write 'FILEVET.$00': No space left on device\n")
            .STATUS(1)
            .LEFT(after)
            .FILE(LST, KEPT),
        CASE("the list itself is not written to")
            .TREE(tree)
            .ARGS(with({"a.txt", "b.txt"}))
            .ENV({"DOS_FAULTS=write:FILEVET.LST:0"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT(after)
            .FILE(LST, NEW),
        CASE("a read-only list")
            .TREE(WITH(INPUTS, {{"FILEVET.LST!", OLD}}))
            .ARGS(with({"a.txt"}))
            .OUT("")
            .ERR("filevet-mklst: cannot replace 'FILEVET.LST': Permission denied\n")
            .STATUS(1)
            .LEFT(after)
            .FILE(LST, KEPT),
        CASE("a directory at its name")
            .TREE(WITH(INPUTS, {{"FILEVET.LST/"}, {"FILEVET.LST/x", "x"}}))
            .ARGS(with({"a.txt"}))
            .OUT("")
            .ERR("filevet-mklst: cannot replace 'FILEVET.LST': not a regular file\n")
            .STATUS(1)
            .LEFT("FILEVET.LST/ FILEVET.LST/x a.txt b.txt sub/ ")
            .FILE(LST, KEPT),
        CASE("another's file at the temporary name is left alone")
            .TREE(WITH(tree, {{"FILEVET.LST.tmp0", "theirs"}, {"filevet.lst.TMP1", "theirs"}}))
            .ARGS(with({"a.txt", "b.txt"}))
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT("FILEVET.LST FILEVET.LST.tmp0 a.txt b.txt filevet.lst.TMP1 sub/ ")
            .FILE(LST, NEW),
        CASE("named in another case, the list keeps its spelling")
            .TREE(tree)
            .ARGS({"-o", "filevet.lst", "a.txt", "b.txt"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT(after)
            .FILE(LST, NEW),
    };
}

// In a directory it may not write to, the list maker says so and changes nothing.
TEST(Mklst, ADirectoryItCannotWriteTo) {
    POSIX_ONLY("wine runs a program as the user who starts it, and keeps no access lists");
    SCRATCH dir;
    BUILD(dir.path, {{"FILEVET.LST", OLD}});
    int user = geteuid() == 0 ? 65534 : -1; // root would write anyway: nobody cannot
    // Takes away the right to make or rename entries in the directory, while the list's own mode
    // stays as it was. The refusal must therefore come from the directory.
    chmod(dir.path.c_str(), 0555);
    RESULT r = RUN(MKLST, {"-o", "FILEVET.LST"}, dir.path, "KVA.EXE\n", {}, user);
    // Given back right after the run, before the skip or a failed check can end the test, so that
    // the scratch directory can be emptied.
    chmod(dir.path.c_str(), 0755);
    // The list maker's own statuses in these tests are 0, 1 and 2. One in this range is taken to
    // mean that the run could not be started as that user, which says nothing of the program.
    if (r.status >= 124 && r.status <= 127)
        GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
    // Compared without HOST_LINES, since this test runs on POSIX hosts alone.
    EXPECT_EQ(r.err, "filevet-mklst: cannot replace 'FILEVET.LST': Permission denied\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(TREE(dir.path), "FILEVET.LST ");
    EXPECT_EQ(READ_FILE(dir / "FILEVET.LST"), OLD);
}

// --help and --version, wherever they stand, and then no name is read: the shell's cat after
// the list maker gets all of its input.
TEST(Mklst, HelpAndVersionReadNothing) {
    // The three parts are joined at compile time, which works only while KVA_VERSION is a string
    // literal.
    const std::string version = "filevet-mklst (kvautils) " KVA_VERSION "\n";
    // The rows mix the options with arguments that would fail if they were acted on: "x" and
    // "a.txt" don't exist in the fresh directory, and the last "-o" has no name after it. Status 0
    // and no message show that help or version comes before all of that.
    const struct {
        std::vector<std::string> args;
        bool help;
    } runs[] = {
        {{"--help"}, true},
        {{"-h"}, true},
        {{"-?"}, true},
        {{"x", "/?"}, true},
        {{"a.txt", "--help", "-o"}, true},
        {{"--version", "x"}, false},
    };
    for (const auto &run : runs) {
        SCRATCH dir;
        // The shell gives the list maker and the command after it one standard input, so whatever
        // the first had read would be lacking at the end of the output.
        RESULT r = RUN_IN_SHELL(UNREAD_TOO, MKLST, run.args, dir.path, "KVA.EXE\n");
        EXPECT_EQ(r.status, 0) << run.args[0];
        EXPECT_EQ(r.err, "") << run.args[0];
        // A fatal check, because the subtraction in the next line would wrap round for a shorter
        // output and substr would throw. The 8 is the length of "KVA.EXE\n".
        ASSERT_GE(r.out.size(), 8u) << run.args[0];
        EXPECT_EQ(r.out.substr(r.out.size() - 8), "KVA.EXE\n") << run.args[0];
        // Only the version text is short enough to compare whole; the help's wording is checked in
        // a test of its own.
        if (!run.help) {
            // HOST_LINES covers the version line alone: the rest is the input passed on, which
            // keeps the "\n" it was given.
            EXPECT_EQ(r.out, HOST_LINES(version) + "KVA.EXE\n");
        }
    }
}

// What the help must tell: how the program is called, each option, the limit on a name; in
// lines that fit a terminal, with the host's line ends.
TEST(Mklst, TheHelpTellsEachOption) {
    SCRATCH dir;
    RESULT r = RUN(MKLST, {"--help"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A search backwards from position 0 can match only at the very start, so this asks whether
    // the help begins with the usage line.
    EXPECT_EQ(r.out.rfind(HOST_LINES("Usage: filevet-mklst [-o FILE] [NAMES]...\n"), 0), 0u)
        << r.out;
    // The "\n" before some of these ties them to the start of a line, so a mention of the option
    // inside a sentence would not do. Each goes through HOST_LINES, as that "\n" must match the
    // host's line end.
    for (const char *told :
         {"\n  -o FILE ", "\n  -h, --help ", " --version ", "standard input", "at most 25 bytes",
          "Exit status:", "FILEVET.DAT, .LOG", " | filevet-mklst -o FILEVET.LST"})
        EXPECT_NE(r.out.find(HOST_LINES(told)), std::string::npos) << told;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // getline splits at "\n" and leaves the "\r" of a DOS line end, which would make a line of
        // 79 characters count as 80.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        EXPECT_LE(line.size(), 79u) << line;
    }
    // The length is taken from the converted line end, as it may be one byte or two.
    EXPECT_EQ(r.out.substr(r.out.size() - HOST_LINES("\n").size()), HOST_LINES("\n"));
    EXPECT_EQ(RUN(MKLST, {"--version"}, dir.path).out,
              HOST_LINES("filevet-mklst (kvautils) " KVA_VERSION "\n"));
}

// Output into a pipe nobody reads, or closed: a failing status, never a signal; the pipe's
// reader gone is not told of (a closed handle is, but not into the same closed pipe here).
TEST(Mklst, OutputThatCannotBeWritten) {
    POSIX_ONLY("the harness's broken pipe and closed handles are POSIX descriptors");
    SCRATCH dir;
    // The names come from a file, so that standard output is the only stream the conditions
    // disturb.
    BUILD(dir.path, {{"names.txt", "KVA.EXE\n"}});
    const struct {
        std::vector<std::string> args;
    } runs[] = {{{"names.txt"}}, {{"--help"}}, {{"--version"}}};
    for (const auto &run : runs) {
        CONDITIONS broken;
        broken.output = CONDITIONS::BROKEN_PIPE;
        RESULT r = RUN_UNDER(broken, MKLST, run.args, dir.path);
        // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process;
        // an ordinary status of 1 shows that the program outlived it and noticed the failed write.
        EXPECT_EQ(r.status, 1) << run.args[0];
        EXPECT_EQ(r.err, "") << run.args[0];
        CONDITIONS closed;
        closed.output = CONDITIONS::CLOSED;
        // Only the status is compared here, for a message about the closed handle is allowed.
        EXPECT_EQ(RUN_UNDER(closed, MKLST, run.args, dir.path).status, 1) << run.args[0];
    }
}

// On a terminal with no file named, it does not wait for names typed blind: the usage, and
// exit 2. Named on the command line, even as "-", the names are read.
TEST(Mklst, DoesNotWaitOnATerminal) {
    POSIX_ONLY("on a terminal wine puts its own console between the program and the keys");
    const std::string usage = "Usage: filevet-mklst [-o FILE] [NAMES]...\n";
    // The vectors' type is spelled out because the loop has nothing else to deduce it from. An -o
    // without an input must behave like no arguments at all: it says where to write, not what to
    // read.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"-o", "FILEVET.LST"}}) {
        SCRATCH dir;
        ON_TERMINAL run(MKLST, args, dir.path);
        // No key has been typed up to here, so the appearance of this phrase from the help shows
        // that the program went on by itself.
        ASSERT_TRUE(run.WAIT_FOR("Exit status:")) << run.out;
        RESULT r = run.FINISH();
        EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
        EXPECT_EQ(r.status, 2);
        // Empty in the run with -o too: the output file isn't made before there are names to put
        // in it.
        EXPECT_EQ(TREE(dir.path), "");
    }
    SCRATCH dir;
    BUILD(dir.path, {{"names.txt", "KVA.EXE\n"}});
    ON_TERMINAL named(MKLST, {"names.txt", "-"}, dir.path);
    // The key ends the input only at the start of a line, so it must come after the "\n"; after
    // "B.DAT" alone it would merely hand over the unfinished line.
    named.TYPE("B.DAT\n\x04"); // a line, then the end-of-file key
    // The file's name comes first and the typed one second, as the arguments stand.
    const std::string list = LIST({"KVA.EXE", "B.DAT"});
    EXPECT_TRUE(named.WAIT_FOR(list)) << named.out;
    RESULT r = named.FINISH();
    // Equality, not a search, so the usage must not have been printed as well.
    EXPECT_EQ(r.out, list);
    EXPECT_EQ(r.status, 0);
}

} // namespace
