// filevet-mklst end to end: its command line, the records it writes, and the list that -o
// replaces only when the whole of the new one is on the disk.
#include "harness.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string NAME25(25, 'N');
const std::string MARK = "\xEF\xBB\xBF"; // UTF-8's byte-order mark
const std::string OLD = LIST({"OLD.EXE"});
const std::string KEPT = "<kept>"; // FILEVET.LST as the case's tree had it

// Inputs that several cases read.
const std::vector<ITEM> INPUTS = {
    {"a.txt", MARK + "A.DAT\r\nB.DAT"}, // its last line has no line end
    {"b.txt", MARK + "C.DAT\r\n"},
    {"sub/"},
};

struct CASE {
    const char *what;
    std::vector<ITEM> tree;
    std::vector<std::string> args;
    std::string input; // standard input
    std::string out, err;
    int status;
    std::string tree_after;  // TREE of the directory after the run
    std::string list = KEPT; // FILEVET.LST after: its bytes, or KEPT
    std::string fault = "";  // a DOS_FAULTS setting: the run takes the test build
};

// Each case in a fresh directory; a case with a fault runs the test build.
void RUN_CASES(const std::vector<CASE> &cases) {
    for (const CASE &c : cases) {
        SCRATCH dir;
        BUILD(dir.path, c.tree);
        std::string before = READ_FILE(dir / "FILEVET.LST");
        std::vector<std::string> env;
        if (!c.fault.empty())
            env.push_back("DOS_FAULTS=" + c.fault);
        RESULT r = RUN(c.fault.empty() ? MKLST : MKLST_SEAM, c.args, dir.path, c.input, env);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, HOST_LINES(c.err)) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(TREE(dir.path), c.tree_after) << c.what;
        EXPECT_EQ(READ_FILE(dir / "FILEVET.LST"), c.list == KEPT ? before : c.list) << c.what;
    }
}

std::vector<ITEM> WITH(std::vector<ITEM> tree, const std::vector<ITEM> &more) {
    tree.insert(tree.end(), more.begin(), more.end());
    return tree;
}

// What the records are made of, and where the names come from.
TEST(Mklst, RecordsFromStandardInputAndFiles) {
    const std::string inputs = "a.txt b.txt sub/ ";
    RUN_CASES({
        {"standard input, DOS line ends and blank lines",
         {},
         {},
         "KVA.EXE\r\nDATA\\TEAMS.DAT\n\n\r\n" + NAME25,
         LIST({"KVA.EXE", "DATA\\TEAMS.DAT", NAME25}),
         "",
         0,
         ""},
        {"a byte-order mark at the start of standard input",
         {},
         {},
         MARK + "KVA.EXE\r\n",
         LIST({"KVA.EXE"}),
         "",
         0,
         ""},
        {"a mark elsewhere is a name's bytes",
         {},
         {},
         "KVA.EXE\n" + MARK + "B.DAT\n",
         LIST({"KVA.EXE", MARK + "B.DAT"}),
         "",
         0,
         ""},
        {"files in turn, each with its mark dropped, standard input left unread",
         INPUTS,
         {"a.txt", "b.txt"},
         "S.DAT\n",
         LIST({"A.DAT", "B.DAT", "C.DAT"}),
         "",
         0,
         inputs},
        {"- is standard input where it stands",
         INPUTS,
         {"b.txt", "-", "a.txt"},
         MARK + "S.DAT\n",
         LIST({"C.DAT", "S.DAT", "A.DAT", "B.DAT"}),
         "",
         0,
         inputs},
        {"-- ends the options",
         {{"-o", "X.DAT\n"}},
         {"--", "-o"},
         "",
         LIST({"X.DAT"}),
         "",
         0,
         "-o "},
        {"-o writes the file and nothing to standard output",
         INPUTS,
         {"a.txt", "-o", "FILEVET.LST"},
         "",
         "",
         "",
         0,
         "FILEVET.LST " + inputs,
         LIST({"A.DAT", "B.DAT"})},
        {"an input of no names writes nothing, an old list kept",
         {{"FILEVET.LST", LIST({"OLD.DAT"})}},
         {"-o", "FILEVET.LST"},
         "\r\n\n",
         "",
         "filevet-mklst: no file names given; nothing written\n",
         1,
         "FILEVET.LST "},
    });
}

// A command line not understood is refused, naming what was not understood: nothing read,
// nothing written, exit 2.
TEST(Mklst, RefusesWhatItDoesNotKnow) {
    auto refused = [](const std::string &entry, const std::string &reason) {
        return "filevet-mklst: " + entry + ": " + reason + " (see filevet-mklst --help)\n";
    };
    const std::string inputs = "a.txt b.txt sub/ ";
    RUN_CASES({
        {"an unknown long option",
         INPUTS,
         {"--helps"},
         "KVA.EXE\n",
         "",
         refused("--helps", "unknown option"),
         2,
         inputs},
        {"an unknown letter after a file",
         INPUTS,
         {"a.txt", "-O", "FILEVET.LST"},
         "",
         "",
         refused("-O", "unknown option"),
         2,
         inputs},
        {"-o with no name",
         INPUTS,
         {"a.txt", "-o"},
         "",
         "",
         refused("-o", "a file name must follow"),
         2,
         inputs},
        {"-o twice",
         INPUTS,
         {"-o", "A.LST", "-o", "B.LST", "a.txt"},
         "",
         "",
         refused("-o", "given twice"),
         2,
         inputs},
        {"-o with a directory",
         INPUTS,
         {"-o", "sub/FILEVET.LST", "a.txt"},
         "",
         "",
         refused("sub/FILEVET.LST", "not a file of the current directory"),
         2,
         inputs},
        {"-o with a DOS directory",
         INPUTS,
         {"-o", "sub\\FILEVET.LST", "a.txt"},
         "",
         "",
         refused("sub\\FILEVET.LST", "not a file of the current directory"),
         2,
         inputs},
    });
}

// Every input that cannot be read and every name too long is told of, where it is; then
// nothing is written, exit 1.
TEST(Mklst, InputsThatCannotBeTaken) {
    const std::string inputs = "a.txt b.txt long.txt sub/ ";
    const std::vector<ITEM> tree =
        WITH(INPUTS, {{"long.txt", "OK.DAT\n\n" + NAME25 + "X\r\nA\x1b[2J" + NAME25 + "\n"}});
    RUN_CASES({
        {"an absent file among good ones",
         tree,
         {"a.txt", "none.txt", "b.txt"},
         "",
         "",
         "filevet-mklst: none.txt: No such file or directory\n",
         1,
         inputs},
        {"a directory",
         tree,
         {"sub", "a.txt"},
         "",
         "",
         "filevet-mklst: sub: Permission denied\n",
         1,
         inputs},
        {"names too long, in a file and in standard input",
         tree,
         {"long.txt", "-"},
         "OK.DAT\n" + NAME25 + "Y",
         "",
         "filevet-mklst: long.txt:3: '" + NAME25 +
             "X': 26 bytes long; a name may have at most 25\n"
             "filevet-mklst: long.txt:4: 'A?[2J" +
             NAME25 +
             "': 30 bytes long; a name may have at most 25\n"
             "filevet-mklst: standard input:2: '" +
             NAME25 + "Y': 26 bytes long; a name may have at most 25\n",
         1,
         inputs},
        {"a read that fails part-way",
         tree,
         {"a.txt", "long.txt"},
         "",
         "",
         "filevet-mklst: long.txt: Input/output error\n",
         1,
         inputs,
         KEPT,
         "read:LONG.TXT:10"},
    });
}

// With -o, an old list stays as it was through every failure, and nothing is left beside it;
// the new one is written beside it, never into it.
TEST(Mklst, TheOldListStaysUnlessTheNewOneIsWhole) {
    const std::vector<ITEM> tree = WITH(INPUTS, {{"FILEVET.LST", OLD}});
    const std::string after = "FILEVET.LST a.txt b.txt sub/ ";
    const std::vector<std::string> to_list = {"-o", "FILEVET.LST"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), to_list.begin(), to_list.end());
        return more;
    };
    const std::string NEW = LIST({"A.DAT", "B.DAT", "C.DAT"});
    RUN_CASES({
        {"replaced", tree, with({"a.txt", "b.txt"}), "", "", "", 0, after, NEW},
        {"a name too long", tree, with({"a.txt", "-"}), NAME25 + "X\n", "",
         "filevet-mklst: standard input:1: '" + NAME25 +
             "X': 26 bytes long; a name may have at most 25\n",
         1, after},
        {"an absent input", tree, with({"a.txt", "none.txt"}), "", "",
         "filevet-mklst: none.txt: No such file or directory\n", 1, after},
        {"a read error", tree, with({"b.txt", "a.txt"}), "", "",
         "filevet-mklst: a.txt: Input/output error\n", 1, after, KEPT, "read:a.txt:5"},
        {"a write that stops short, as on a full disk", tree, with({"a.txt", "b.txt"}), "", "",
         "filevet-mklst: cannot write 'FILEVET.LST.tmp0': No space left on device\n", 1, after,
         KEPT, "write:FILEVET.LST.tmp0:40"},
        {"the list itself is not written to", tree, with({"a.txt", "b.txt"}), "", "", "", 0, after,
         NEW, "write:FILEVET.LST:0"},
        {"a read-only list", WITH(INPUTS, {{"FILEVET.LST!", OLD}}), with({"a.txt"}), "", "",
         "filevet-mklst: cannot replace 'FILEVET.LST': Permission denied\n", 1, after},
        {"a directory at its name", WITH(INPUTS, {{"FILEVET.LST/"}, {"FILEVET.LST/x", "x"}}),
         with({"a.txt"}), "", "",
         "filevet-mklst: cannot replace 'FILEVET.LST': Permission denied\n", 1,
         "FILEVET.LST/ FILEVET.LST/x a.txt b.txt sub/ "},
        {"another's file at the temporary name is left alone",
         WITH(tree, {{"FILEVET.LST.tmp0", "theirs"}, {"filevet.lst.TMP1", "theirs"}}),
         with({"a.txt", "b.txt"}), "", "", "", 0,
         "FILEVET.LST FILEVET.LST.tmp0 a.txt b.txt filevet.lst.TMP1 sub/ ", NEW},
        {"named in another case, the list keeps its spelling",
         tree,
         {"-o", "filevet.lst", "a.txt", "b.txt"},
         "",
         "",
         "",
         0,
         after,
         NEW},
    });
}

// In a directory it may not write to, the list maker says so and changes nothing.
TEST(Mklst, ADirectoryItCannotWriteTo) {
    POSIX_ONLY("wine runs a program as the user who starts it, and keeps no access lists");
    SCRATCH dir;
    BUILD(dir.path, {{"FILEVET.LST", OLD}});
    int user = geteuid() == 0 ? 65534 : -1; // root would write anyway: nobody cannot
    chmod(dir.path.c_str(), 0555);
    RESULT r = RUN(MKLST, {"-o", "FILEVET.LST"}, dir.path, "KVA.EXE\n", {}, user);
    chmod(dir.path.c_str(), 0755);
    if (r.status >= 124 && r.status <= 127)
        GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
    EXPECT_EQ(r.err, "filevet-mklst: cannot create 'FILEVET.LST.tmp0': Permission denied\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(TREE(dir.path), "FILEVET.LST ");
    EXPECT_EQ(READ_FILE(dir / "FILEVET.LST"), OLD);
}

// --help and --version, wherever they stand, and then no name is read: the shell's cat after
// the list maker gets all of its input.
TEST(Mklst, HelpAndVersionReadNothing) {
    const std::string version = "filevet-mklst (kvautils) " KVA_VERSION "\n";
    const struct {
        std::vector<std::string> args;
        bool help;
    } runs[] = {
        {{"--help"}, true},
        {{"a.txt", "--help", "-o"}, true},
        {{"--version", "x"}, false},
    };
    for (const auto &run : runs) {
        SCRATCH dir;
        std::vector<std::string> args = {"-c", "\"$0\" \"$@\"; s=$?; cat; exit $s"};
        for (const std::string &part : COMMAND(MKLST, run.args))
            args.push_back(part);
        RESULT r = RUN("/bin/sh", args, dir.path, "KVA.EXE\n");
        EXPECT_EQ(r.status, 0) << run.args[0];
        EXPECT_EQ(r.err, "") << run.args[0];
        ASSERT_GE(r.out.size(), 8u) << run.args[0];
        EXPECT_EQ(r.out.substr(r.out.size() - 8), "KVA.EXE\n") << run.args[0];
        if (!run.help) {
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
    EXPECT_EQ(r.out.rfind(HOST_LINES("Usage: filevet-mklst [-o FILE] [NAMES]...\n"), 0), 0u)
        << r.out;
    for (const char *told : {"\n  -o FILE ", "\n  --help ", "\n  --version ", "standard input",
                             "at most 25 bytes", "Exit status:"})
        EXPECT_NE(r.out.find(HOST_LINES(told)), std::string::npos) << told;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        EXPECT_LE(line.size(), 79u) << line;
    }
    EXPECT_EQ(r.out.substr(r.out.size() - HOST_LINES("\n").size()), HOST_LINES("\n"));
    EXPECT_EQ(RUN(MKLST, {"--version"}, dir.path).out,
              HOST_LINES("filevet-mklst (kvautils) " KVA_VERSION "\n"));
}

// Output into a pipe nobody reads, or closed: a message and a failing status, never a signal.
TEST(Mklst, OutputThatCannotBeWritten) {
    POSIX_ONLY("the harness's broken pipe and closed handles are POSIX descriptors");
    SCRATCH dir;
    BUILD(dir.path, {{"names.txt", "KVA.EXE\n"}});
    const struct {
        std::vector<std::string> args;
    } runs[] = {{{"names.txt"}}, {{"--help"}}, {{"--version"}}};
    for (const auto &run : runs) {
        CONDITIONS broken;
        broken.output = CONDITIONS::BROKEN_PIPE;
        RESULT r = RUN_UNDER(broken, MKLST, run.args, dir.path);
        EXPECT_EQ(r.status, 1) << run.args[0];
        EXPECT_EQ(r.err, "filevet-mklst: standard output: Broken pipe\n") << run.args[0];
        CONDITIONS closed;
        closed.output = CONDITIONS::CLOSED;
        EXPECT_EQ(RUN_UNDER(closed, MKLST, run.args, dir.path).status, 1) << run.args[0];
    }
}

// On a terminal with no file named, it does not wait for names typed blind: the usage, and
// exit 2. Named on the command line, even as "-", the names are read.
TEST(Mklst, DoesNotWaitOnATerminal) {
    POSIX_ONLY("on a terminal wine puts its own console between the program and the keys");
    const std::string usage = "Usage: filevet-mklst [-o FILE] [NAMES]...\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"-o", "FILEVET.LST"}}) {
        SCRATCH dir;
        ON_TERMINAL run(MKLST, args, dir.path);
        ASSERT_TRUE(run.WAIT_FOR("Exit status:")) << run.out;
        RESULT r = run.FINISH();
        EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(TREE(dir.path), "");
    }
    SCRATCH dir;
    BUILD(dir.path, {{"names.txt", "KVA.EXE\n"}});
    ON_TERMINAL named(MKLST, {"names.txt", "-"}, dir.path);
    named.TYPE("B.DAT\n\x04"); // a line, then the end-of-file key
    const std::string list = LIST({"KVA.EXE", "B.DAT"});
    EXPECT_TRUE(named.WAIT_FOR(list)) << named.out;
    RESULT r = named.FINISH();
    EXPECT_EQ(r.out, list);
    EXPECT_EQ(r.status, 0);
}

} // namespace
