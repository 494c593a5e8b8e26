// The layer's replacement of a file at one stroke on POSIX: a creation that never takes an
// existing entry, the commit, and the rename over the old file.
#include "dos.h"
#include "harness.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Replace = IN_SCRATCH;

// Writes bytes to a new file made with DOS_CREATE_NEW: 0, or -1 when it was not made.
int MAKE_NEW(const char *name, const std::string &bytes) {
    int h = DOS_CREATE_NEW(name);
    if (h < 0)
        return -1;
    // A failed or short write doesn't return early, so the handle is still committed and closed.
    // The result is judged afterwards, and the file stays on disk even when -1 is returned.
    long n = DOS_WRITE(h, bytes.data(), static_cast<unsigned>(bytes.size()));
    int committed = DOS_COMMIT(h);
    DOS_CLOSE(h);
    return n == static_cast<long>(bytes.size()) && committed == 0 ? 0 : -1;
}

TEST_F(Replace, ANewFileIsNeverOneThatIsThere) {
    MAKE_DIRS("Data");
    WRITE_FILE("List.Lst", "theirs");
    // A link whose target is missing still counts as an entry. A creation that followed it would
    // make "nowhere", which the tree at the end would show.
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    EXPECT_EQ(MAKE_NEW("new.tmp", "mine"), 0);
    EXPECT_EQ(READ_FILE("new.tmp"), "mine");
    EXPECT_EQ(MAKE_NEW("DATA\\Inner.tmp", "inner"), 0) << "a path, looked up as DOS_OPEN's";
    EXPECT_EQ(READ_FILE("Data/Inner.tmp"), "inner");
    // Names in another case must be refused too: on a file system that tells case apart, LIST.LST
    // would otherwise be made beside List.Lst.
    for (const char *present : {"List.Lst", "LIST.LST", "new.tmp", "NEW.TMP", "dangling", "Data"}) {
        EXPECT_EQ(DOS_CREATE_NEW(present), -1) << present;
        EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_ACCESS_DENIED) << present;
        EXPECT_STREQ(DOS_ERROR_TEXT(), "File exists") << present;
    }
    // A refused creation must not have emptied the file on its way to failing.
    EXPECT_EQ(READ_FILE("List.Lst"), "theirs");
    EXPECT_EQ(READ_FILE("new.tmp"), "mine");
    for (const char *outside : {"../x.tmp", "/tmp/x.tmp", "none/x.tmp"})
        EXPECT_EQ(DOS_CREATE_NEW(outside), -1) << outside;
    EXPECT_EQ(TREE("."), "Data/ Data/Inner.tmp List.Lst dangling-> new.tmp ");
}

TEST_F(Replace, ARenameReplacesTheFileAtItsName) {
    MAKE_DIRS("data");
    WRITE_FILE("FILEVET.LST", "old");
    WRITE_FILE("data/teams.dat", "old teams");
    ASSERT_EQ(MAKE_NEW("filevet.lst.tmp0", "new"), 0);
    EXPECT_EQ(DOS_RENAME("filevet.lst.tmp0", "filevet.lst"), 0);
    EXPECT_EQ(READ_FILE("FILEVET.LST"), "new") << "replaced under its spelling on disk";
    ASSERT_EQ(MAKE_NEW("DATA\\TEAMS.NEW", "new teams"), 0);
    EXPECT_EQ(DOS_RENAME("Data/Teams.New", "DATA\\TEAMS.DAT"), 0);
    EXPECT_EQ(READ_FILE("data/teams.dat"), "new teams");
    ASSERT_EQ(MAKE_NEW("moved.tmp", "moved"), 0);
    EXPECT_EQ(DOS_RENAME("moved.tmp", "data\\Moved.Dat"), 0) << "into another directory";
    // The listing shows exact spellings: a replaced file keeps the one on disk (FILEVET.LST),
    // while a name new to its directory takes the one asked for (Moved.Dat).
    EXPECT_EQ(TREE("."), "FILEVET.LST data/ data/Moved.Dat data/teams.dat ");
    // The layer's own look-ups see the change at once.
    EXPECT_EQ(DOS_CONTENTS("FILEVET.LST.TMP0"), "-");
    EXPECT_EQ(DOS_CONTENTS("DATA\\MOVED.DAT"), "moved");
    EXPECT_TRUE(DOS_EXISTS("filevet.lst"));
    EXPECT_FALSE(DOS_EXISTS("moved.tmp"));
}

TEST_F(Replace, WhatARenameLeavesAsItWas) {
    MAKE_DIRS("adir");
    BUILD(".", {{"READONLY.LST!", "kept"}, {"from.tmp", "from"}, {"adir/x", "x"}});
    // A bare POSIX rename would replace a read-only file, since only the directory's permissions
    // count, and would move adir to a free name. These refusals therefore have to come from the
    // layer.
    const struct {
        const char *from, *to;
        int error;
        const char *text;
    } cases[] = {
        {"from.tmp", "READONLY.LST", DOS_E_ACCESS_DENIED, "Permission denied"},
        {"from.tmp", "adir", DOS_E_ACCESS_DENIED, "Permission denied"},
        {"adir", "other", DOS_E_ACCESS_DENIED, "Permission denied"},
        {"none.tmp", "other", DOS_E_NOT_FOUND, "No such file or directory"},
        {"from.tmp", "none/other", DOS_E_NOT_FOUND, "No such file or directory"},
        {"from.tmp", "../other", DOS_E_NOT_FOUND, "No such file or directory"},
        {"from.tmp", "/tmp/other", DOS_E_NOT_FOUND, "No such file or directory"},
    };
    // Taken once for all the cases, which share one tree: a rename that wrongly succeeded would
    // also upset the cases after it.
    std::string before = SNAPSHOT(".");
    for (const auto &c : cases) {
        EXPECT_EQ(DOS_RENAME(c.from, c.to), -1) << c.from << " to " << c.to;
        EXPECT_EQ(DOS_EXTENDED_ERROR(), c.error) << c.from << " to " << c.to;
        EXPECT_STREQ(DOS_ERROR_TEXT(), c.text) << c.from << " to " << c.to;
    }
    EXPECT_EQ(SNAPSHOT("."), before);
}

TEST_F(Replace, TheCommitOfAFileAndOfAPipe) {
    int h = DOS_CREATE("FILE.DAT");
    ASSERT_GE(h, 0);
    EXPECT_EQ(DOS_WRITE(h, "data", 4), 4);
    EXPECT_EQ(DOS_COMMIT(h), 0);
    DOS_CLOSE(h);
    int p[2];
    // fsync fails with EINVAL on a pipe, so the layer has to turn that outcome into success.
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(DOS_COMMIT(p[1]), 0) << "nothing of a pipe goes to a disk";
    close(p[0]);
    close(p[1]);
    // Nothing may be opened between the close and this call, or the freed number could belong to a
    // new file.
    EXPECT_EQ(DOS_COMMIT(p[1]), -1) << "a closed handle";
}

} // namespace
