/*
 * Turns tables of CASEs into tests and runs them. ADD_TABLE stores a table's function in the
 * shared list behind TABLES, and REGISTER_TABLES later calls that function if the filter may
 * select the table, giving its cases unique names and a factory that makes a CASE_TEST. TestBody
 * then builds two scratch directories, takes snapshots, runs the program and compares output,
 * status and files with what the case asks for. Tables must be added before REGISTER_TABLES is
 * called, and that call must come before the tests run.
 */
#include "cases.h"
#include "probes.h"
#include "run.h"
#include "scratch.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <set>
#include <strings.h>
#include <sys/stat.h>

std::string EXPAND(std::string s, const std::string &dir) {
    // The search starts again from the front after each replacement, so dir must not itself hold
    // "%D", or the loop would not end.
    for (size_t at; (at = s.find("%D")) != std::string::npos;)
        s.replace(at, 2, dir);
    return s;
}

namespace {

std::string BESIDE_IN(std::string s, const std::string &outside) {
    for (size_t at; (at = s.find("%O")) != std::string::npos;)
        s.replace(at, 2, outside);
    return s;
}

} // namespace

CASE &CASE::NOT_FOR_WINDOWS(const std::string &why) {
    return SKIP_IF(WINDOWS_PROGRAMS() != nullptr, "the Windows programs: " + why);
}

std::vector<CASE> ALL_SKIPPED_IF(bool skipped, const std::string &why, std::vector<CASE> cases) {
    // A case that already has a reason to be skipped keeps it, because SKIP_IF sets the reason
    // only while it is empty.
    for (CASE &c : cases)
        c.SKIP_IF(skipped, why);
    return cases;
}

namespace {

// The file FILEVET uses for name: the tree's when one matches ignoring case, else a new one
// spelled as FILEVET names it.
std::string SPELLING(const std::vector<ITEM> &tree, const std::string &name) {
    for (const ITEM &item : tree) {
        std::string n = ITEM_PATH(item);
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return n;
    }
    return name;
}

// The test build standing for a program, for a run with faults.
std::string SEAM_OF(const std::string &program) {
    const std::pair<const char *, const char *> seams[] = {
        {FILEVET, FILEVET_SEAM}, {SAVEHUNT, SAVEHUNT_SEAM}, {MKLST, MKLST_SEAM}};
    for (const auto &[built, seam] : seams)
        if (program == built)
            return seam;
    // A program that is none of the three runs as it is, even with faults asked for.
    return program;
}

class CASE_TEST : public ::testing::Test {
  public:
    CASE_TEST(CASE c, std::string program) : c(std::move(c)), program(std::move(program)) {}
    void TestBody() override;

  private:
    const CASE c;
    const std::string program;
};

void CASE_TEST::TestBody() {
    SCOPED_TRACE(c.what);
    if (!c.skip.empty())
        GTEST_SKIP() << c.skip;
    if (c.open_files >= 0 && WINDOWS_PROGRAMS() != nullptr)
        GTEST_SKIP() << "the Windows programs: descriptor limits are the POSIX layer's";
    if (c.file_size_limit >= 0 && WINDOWS_PROGRAMS() != nullptr)
        GTEST_SKIP() << "the Windows programs: wine has no file-size limit";
    // The directory beside is built first because names in the tree may hold its path through
    // "%O".
    SCRATCH dir, outside;
    BUILD(outside.path, c.beside);
    // A fatal failure inside BUILD returns from BUILD alone, so it has to be looked for here to
    // stop the test.
    if (HasFatalFailure())
        return;
    std::vector<ITEM> tree = c.tree;
    // The tree gets the path as the test itself uses it; arguments get the HOST_PATH form, since
    // the program reads those.
    for (ITEM &item : tree)
        item.name = BESIDE_IN(item.name, outside.path);
    const std::string there = HOST_PATH(outside.path);
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(BESIDE_IN(a, there));
    std::string why = UNFIT_TREE(dir.path, tree);
    if (!why.empty())
        GTEST_SKIP() << why;
    BUILD(dir.path, tree);
    if (HasFatalFailure())
        return;
    // Taken after both builds and before the run, so that any difference later is the program's
    // doing.
    const std::string before = SNAPSHOT(dir.path), beside = SNAPSHOT(outside.path);
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &[name, bytes] : c.files) {
        std::string spelled = SPELLING(tree, name);
        // KEPT is resolved to the file's bytes now, since after the run the original content may
        // be gone. With "Game.dat" in the tree, an expectation for "GAME.DAT" is read and checked
        // as "Game.dat".
        files.emplace_back(spelled, bytes == KEPT ? READ_FILE(dir / spelled) : bytes);
    }

    std::vector<std::string> env = {"TZ=UTC0"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    bool faults = std::any_of(c.env.begin(), c.env.end(),
                              [](const std::string &e) { return e.rfind("DOS_FAULTS=", 0) == 0; });
    const std::string run = faults ? SEAM_OF(program) : program;
    CONDITIONS when;
    when.open_files = c.open_files;
    when.file_size_limit = c.file_size_limit;
    // The limits in when reach RUN_WITH only; a case with a shell script runs without them.
    RESULT r = c.shell != nullptr ? RUN_IN_SHELL(c.shell, run, args, dir.path, c.input, env)
                                  : RUN_WITH(when, run, args, dir.path, c.input, env, -1);

    const std::string here = HOST_PATH(dir.path);
    auto expanded = [&](const std::string &s) { return BESIDE_IN(EXPAND(s, here), there); };
    if (c.out) {
        EXPECT_EQ(r.out, expanded(*c.out));
    }
    if (!c.out_begins.empty()) {
        // substr stops at the end of a shorter output, which then fails the comparison; the whole
        // output is printed to help.
        EXPECT_EQ(r.out.substr(0, c.out_begins.size()), expanded(c.out_begins)) << r.out;
    }
    if (c.err) {
        EXPECT_EQ(r.err, HOST_LINES(expanded(*c.err)));
    }
    if (c.status) {
        EXPECT_EQ(r.status, *c.status);
    }
    if (c.left) {
        EXPECT_EQ(TREE(dir.path), *c.left);
    }
    for (const auto &[name, bytes] : files)
        EXPECT_FILE(dir.path, name, bytes);
    for (const auto &[name, mtime] : c.dates)
        EXPECT_EQ(MTIME(dir / name), mtime) << name;
    for (const auto &[name, bits] : c.modes) {
        struct stat st;
        if (WINDOWS_PROGRAMS() != nullptr)
            break; // wine makes its own bits (execute for a name ending .exe)
        // lstat looks at a link itself, not its target. A missing entry ends the test here, so the
        // snapshot checks below are not reached.
        ASSERT_EQ(lstat((dir / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, bits) << name;
    }
    if (c.unchanged) {
        EXPECT_EQ(SNAPSHOT(dir.path), before) << "nothing below the directory changes";
    }
    EXPECT_EQ(SNAPSHOT(outside.path), beside) << "nothing beside the directory changes";
}

// A test's name made of what: its letters and digits, "_" for each run of anything else.
std::string NAME_OF(const std::string &what) {
    std::string name;
    for (char ch : what) {
        // For example "-d: two words!" gives "d_two_words": nothing is added for the leading "-",
        // ": " makes one "_", and the one left by "!" is removed below.
        if (isalnum(static_cast<unsigned char>(ch)))
            name += ch;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name.empty() ? "case" : name;
}

} // namespace

void EXPECT_FILE(const std::string &dir, const std::string &name, const std::string &bytes) {
    if (bytes == ABSENT) {
        EXPECT_FALSE(EXISTS(dir + "/" + name)) << name;
    } else {
        EXPECT_EQ(READ_FILE(dir + "/" + name), bytes) << name;
    }
    std::string upper = name;
    for (char &c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Where case is ignored, the upper-case name would find the expected file itself, so the check
    // needs a file system that holds both.
    if (upper != name && CASE_TWINS_FIT(dir)) {
        EXPECT_FALSE(EXISTS(dir + "/" + upper)) << upper << " beside " << name;
    }
}

struct TABLE_KEPT {
    const char *suite, *name, *program, *file;
    int line;
    std::vector<CASE> (*cases)();
};

std::vector<TABLE_KEPT> &TABLES() {
    // Local to the function so that it exists at first use: ADD_TABLE is called while globals of
    // other source files are being initialized, in no fixed order.
    static std::vector<TABLE_KEPT> tables;
    return tables;
}

bool ADD_TABLE(const char *suite, const char *name, const char *program, const char *file, int line,
               std::vector<CASE> (*cases)()) {
    TABLES().push_back({suite, name, program, file, line, cases});
    return true;
}

// Whether pattern (a filter's, up to ':' or its end; '*' any run, '?' any one character)
// matches some name that begins with prefix.
bool MAY_MATCH(const char *pattern, const char *prefix) {
    // The prefix ran out first, and what follows in the name is still free, so a match remains
    // possible. "Savehunt.Opt*" against "Savehunt.Options/" ends here once "*" has taken "ions/".
    if (*prefix == '\0')
        return true;
    if (*pattern == '\0' || *pattern == ':')
        return false;
    if (*pattern == '*')
        return MAY_MATCH(pattern + 1, prefix) || MAY_MATCH(pattern, prefix + 1);
    return (*pattern == '?' || *pattern == *prefix) && MAY_MATCH(pattern + 1, prefix + 1);
}

// Whether the filter's positive patterns (before a '-'; none means all) may select a test
// whose name begins with prefix; the negative ones are left to the test framework.
bool MAY_SELECT(const std::string &filter, const std::string &prefix) {
    std::string positive = filter.substr(0, filter.find('-'));
    if (positive.empty())
        return true;
    for (size_t at = 0;; at++) {
        if (MAY_MATCH(positive.c_str() + at, prefix.c_str()))
            return true;
        // Moves to the ":" and the loop's step goes past it: in "A.*:B.*" it is at 3, so the next
        // pattern starts at 4.
        at = positive.find(':', at);
        if (at == std::string::npos)
            return false;
    }
}

void REGISTER_TABLES(const std::string &filter) {
    for (const TABLE_KEPT &t : TABLES()) {
        if (!MAY_SELECT(filter, std::string(t.suite) + "." + t.name + "/"))
            continue;
        std::set<std::string> taken;
        for (const CASE &c : t.cases()) {
            std::string test = NAME_OF(c.what);
            // Three cases called "declined" become "declined", "declined_2" and "declined_3";
            // names need to differ within one table only.
            for (int n = 2; !taken.insert(test).second; n++)
                test = NAME_OF(c.what) + "_" + std::to_string(n);
            ::testing::RegisterTest(t.suite, (std::string(t.name) + "/" + test).c_str(), nullptr,
                                    nullptr, t.file, t.line,
                                    [c, program = std::string(t.program)]() -> ::testing::Test * {
                                        // The lambda holds its own copies of the case and program,
                                        // because the vector from cases() is gone by the time the
                                        // test is created.
                                        return new CASE_TEST(c, program);
                                    });
        }
    }
}
