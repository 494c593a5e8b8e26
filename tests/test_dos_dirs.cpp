// The directory side of the DOS layer: patterns, searches, attributes and removal.
#include "dos.h"
#include "harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Patterns, DosRulesOverNameAndExtension) {
    struct {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"game????", "GAME", true},
        {"game????", "game1", true},
        {"game????", "Game0001", true},
        {"game????", "GAME00001", false},
        {"game????", "GAME0001.SAV", false},
        {"game????", "gam", false},
        {"game*.*", "GAME1.DAT", true},
        {"game*.*", "game", true},
        {"game*.*", "agame", false},
        {"game.*", "game.sav", true},
        {"game.*", "GAME.001", true},
        {"game.*", "game", true},
        {"game.*", "game1.dat", false},
        {"game.*", "game.sav.bak", false},
        {"game.*", ".game", false},
        {"*.*", "anything", true},
        {"*.*", ".hidden", true},
        {"*.*", "a.b.c", true},
        {"*", "noext", true},
        {"*", "a.b", false},
        {"quarn.com", "QUARN.COM", true},
        {"quarn.com", "quarn.co", false},
        {"quarn.com", "quarn.comx", false},
        {"ga?e", "gaXe", true},
        {"ga?e", "ga", false},
        {"game*z.x", "gameABC.X", true},
        {"", "", true},
        {"", "a", false},
        {"game.sav", "GAME.SAV", true},
        {"é.*", "É.x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DOS_MATCH(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

class Dirs : public IN_SCRATCH {
  protected:
    // Runs one search to its end and joins the names in the order the layer gives them, so the
    // expected strings check order as well. A directory gets "/", a read-only entry "!", and a
    // space ends each: "c! real/ ".
    std::string FIND_ALL(const char *pattern, int mask) {
        FIND_RECORD rec;
        std::string all;
        for (int r = DOS_FINDFIRST(pattern, mask, &rec); r == 0; r = DOS_FINDNEXT(&rec))
            all += rec.NAME + ((rec.ATTRIB & DOS_A_SUBDIR) ? "/" : "") +
                   ((rec.ATTRIB & DOS_A_RDONLY) ? "!" : "") + " ";
        return all;
    }
};

TEST_F(Dirs, SearchOrderMaskAndAttributes) {
    // "x" and "X" need a file system that keeps case apart; elsewhere they would be one file and
    // the expected lists could not hold.
    const std::vector<std::string> files = {"b", "A", "c", "a2", "x", "X"};
    std::string why = UNFIT_NAMES(dir.path, files);
    if (!why.empty())
        GTEST_SKIP() << why;
    for (const std::string &f : files)
        WRITE_FILE(f, "");
    MAKE_DIRS("sub");
    MAKE_DIRS("real");
    ASSERT_EQ(symlink("real", "link"), 0);
    chmod("c", 0444);
    // The order ignores case, and names equal but for case fall back to byte order, "X" before
    // "x". Plain byte order would put "X" ahead of "a2".
    EXPECT_EQ(FIND_ALL("*.*", DOS_FILES_AND_DIRS), "A a2 b c! link real/ sub/ X x ");
    EXPECT_EQ(FIND_ALL("*.*", DOS_FILES), "A a2 b c! link X x ")
        << "a link to a directory is a file";
    EXPECT_EQ(FIND_ALL("s*", DOS_FILES_AND_DIRS), "sub/ ");
    EXPECT_EQ(FIND_ALL("nothing", DOS_FILES_AND_DIRS), "");
    EXPECT_EQ(FIND_ALL("real/*.*", DOS_FILES_AND_DIRS), "") << "only this directory is searched";
}

// Each FIND_RECORD carries its own search, so the inner one leaves the outer one's place alone.
// The outer search still reports "two" after its deletion, so a caller may delete entries while it
// loops over them.
TEST_F(Dirs, SearchesNestAndSeeTheDirectoryAsItWasWhenTheyStarted) {
    WRITE_FILE("one", "");
    WRITE_FILE("two", "");
    FIND_RECORD outer, inner;
    ASSERT_EQ(DOS_FINDFIRST("*.*", DOS_FILES, &outer), 0);
    EXPECT_EQ(outer.NAME, "one");
    ASSERT_EQ(DOS_FINDFIRST("t*", DOS_FILES, &inner), 0);
    EXPECT_EQ(inner.NAME, "two");
    EXPECT_EQ(DOS_FINDNEXT(&inner), -1);
    ASSERT_EQ(DOS_DELETE("two"), 0);
    ASSERT_EQ(DOS_FINDNEXT(&outer), 0);
    EXPECT_EQ(outer.NAME, "two");
    EXPECT_EQ(DOS_FINDNEXT(&outer), -1);
}

TEST_F(Dirs, DeleteAndMakeWritableNeverGoThroughALink) {
    SCRATCH outside;
    WRITE_FILE(outside / "canary", "alive");
    // Read-only, so that a mode change that went through the link would show in the check further
    // down.
    chmod((outside / "canary").c_str(), 0444);
    ASSERT_EQ(symlink((outside / "canary").c_str(), "game.lnk"), 0);
    WRITE_FILE("ro", "x");
    chmod("ro", 0444);
    MAKE_DIRS("adir");

    // POSIX unlink asks for write permission on the directory, not on the file, so this refusal
    // has to come from the layer itself.
    EXPECT_EQ(DOS_DELETE("ro"), -1) << "a read-only file stays, for root too";
    EXPECT_TRUE(EXISTS("ro"));
    EXPECT_EQ(DOS_MAKE_WRITABLE("ro"), 0);
    // Every bit starts set, so the read-only bit can be clear only if DOS_GETATTR stored a value.
    uint8_t attrib = 0xFF;
    EXPECT_EQ(DOS_GETATTR("ro", &attrib), 0);
    EXPECT_EQ(attrib & DOS_A_RDONLY, 0);
    EXPECT_EQ(DOS_DELETE("ro"), 0);
    EXPECT_FALSE(EXISTS("ro"));

    // Success is reported for a link although its target stays read-only, and the link can then be
    // deleted: a caller may make writable and delete without treating links apart.
    EXPECT_EQ(DOS_MAKE_WRITABLE("game.lnk"), 0);
    EXPECT_EQ(DOS_DELETE("game.lnk"), 0);
    EXPECT_FALSE(EXISTS("game.lnk"));
    struct stat st;
    ASSERT_EQ(stat((outside / "canary").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u) << "the link's target keeps its mode";
    EXPECT_EQ(READ_FILE(outside / "canary"), "alive");

    EXPECT_EQ(DOS_DELETE("adir"), -1);
    // The empty name, the dot names and names with a separator must fail in both calls, and adir
    // must outlast them for the DOS_RMDIR that follows.
    for (const char *bad : {"", ".", "..", "adir/x", "a\\b"}) {
        EXPECT_EQ(DOS_DELETE(bad), -1) << bad;
        EXPECT_EQ(DOS_RMDIR(bad), -1) << bad;
    }
    EXPECT_EQ(DOS_RMDIR("adir"), 0);
}

TEST_F(Dirs, ChangingDirectoryNeverFollowsALinkAndComesBackExactly) {
    SCRATCH outside;
    WRITE_FILE(outside / "canary", "alive");
    ASSERT_EQ(symlink(outside.path.c_str(), "game0001"), 0);
    EXPECT_EQ(DOS_CHDIR("game0001"), -1);
    // The link was not entered, so the process is still at its start, where ".." has nothing to go
    // back to.
    EXPECT_EQ(DOS_CHDIR(".."), -1) << "never above the starting directory";

    MAKE_DIRS("game0002");
    WRITE_FILE("game0002/inside", "");
    WRITE_FILE("top", "");
    ASSERT_EQ(DOS_CHDIR("GAME0002"), 0);
    EXPECT_TRUE(DOS_EXISTS("inside"));
    // Moved away meanwhile: the way back is the directory it came from, not a name.
    ASSERT_EQ(rename((dir / "game0002").c_str(), (outside / "moved").c_str()), 0);
    // Still reaches the file, because the process stands in the directory itself wherever it has
    // been moved. The check on outside/moved/inside confirms that the moved copy is the one that
    // lost it.
    EXPECT_EQ(DOS_DELETE("inside"), 0);
    // Resolved by the system, ".." would now lead to outside; "top" being visible afterwards shows
    // that the layer returned to the scratch directory.
    EXPECT_EQ(DOS_CHDIR(".."), 0);
    EXPECT_TRUE(DOS_EXISTS("top"));
    EXPECT_FALSE(EXISTS(outside / "moved/inside"));
    EXPECT_TRUE(EXISTS(outside / "canary"));
}

// The current directory is the one entered, named in full however deep it lies, and after
// ".." the one it was entered from.
TEST_F(Dirs, TheCurrentDirectoryIsTheOneEnteredInFull) {
    // 200 characters fit in one file name, and three levels under Game0001 add 612 to the path.
    const std::string LONG(200, 'd');
    MAKE_DIRS(dir / "Game0001" + "/" + LONG + "/" + LONG + "/" + LONG);
    const std::string start = DOS_GETCWD();
    // Holds because SCRATCH stores its path with links resolved.
    EXPECT_EQ(start, dir.path);
    const struct {
        const char *step;
        std::string now; // below the start, as spelled on disk
    } cases[] = {
        {"GAME0001", "/Game0001"},
        {LONG.c_str(), "/Game0001/" + LONG},
        {".", "/Game0001/" + LONG},
        {LONG.c_str(), "/Game0001/" + LONG + "/" + LONG},
        {LONG.c_str(), "/Game0001/" + LONG + "/" + LONG + "/" + LONG},
        {"..", "/Game0001/" + LONG + "/" + LONG},
        {"..", "/Game0001/" + LONG},
        {"..", "/Game0001"},
        {"..", ""},
    };
    // The steps build on each other: each starts where the last one ended, so a failed DOS_CHDIR
    // stops the test. Four steps go down, "." stays put, and four ".." lead back to the start.
    for (const auto &c : cases) {
        ASSERT_EQ(DOS_CHDIR(c.step), 0) << c.step;
        EXPECT_EQ(std::string(DOS_GETCWD()), start + c.now) << c.step;
    }
}

// Whether a name stands where the system cannot look (a directory this user may not search):
// it may, as on every host, so that a removal that failed there is never told as done.
TEST_F(Dirs, AnEntryTheSystemCannotLookAtMayStand) {
    MAKE_DIRS("locked");
    WRITE_FILE("locked/inside", "");
    // In a child, as a user whom the directory's mode binds (root it would not).
    pid_t pid = fork();
    if (pid == 0) {
        const uid_t user = 65534;
        // The child must own the directory to change its mode once it is no longer root, and only
        // root can hand it over.
        if (geteuid() == 0 && chown("locked", user, user) != 0)
            _exit(10);
        // The directory is entered while it can still be searched. The group is changed before the
        // user, since after setuid the process may no longer change it.
        if (!GO_INTO("locked") || (geteuid() == 0 && (setgid(user) != 0 || setuid(user) != 0)))
            _exit(11);
        // Read and write without search: the names can be listed, but looking up any entry is
        // refused.
        if (chmod(".", 0600) != 0)
            _exit(12);
        // One bit for each failure, so 3 means both; the codes from 10 up mean that the
        // preparation failed.
        int failed = 0;
        failed |= DOS_EXISTS("inside") ? 0 : 1;
        failed |= DOS_EXISTS("INSIDE") ? 0 : 2;
        // _exit skips the destructors and exit handlers the child inherited, which belong to the
        // parent's test run.
        _exit(failed);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(chmod("locked", 0700), 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the entry as spelled, 2: in another case";
    // In a directory that can be searched, a missing name is still reported as missing.
    EXPECT_FALSE(DOS_EXISTS("absent"));
}

} // namespace
