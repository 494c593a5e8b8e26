// The trash of the DOS layer on POSIX: entries moved whole into the home trash or the trash at
// the top of their own file system, each with the info file that restores it, as other
// programs of the desktop read them; never copied, and nothing lost on a failure or an
// interrupt.
#include "dos.h"
#include "harness.h"

#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The info file's lines by key ("Path", "DeletionDate"), and "" for the header line.
std::map<std::string, std::string> INFO_OF(const std::string &path) {
    std::map<std::string, std::string> keys;
    std::string text = READ_FILE(path), line;
    if (text == ABSENT)
        return keys;
    for (size_t p = 0; p < text.size(); p = text.find('\n', p) + 1) {
        line = text.substr(p, text.find('\n', p) - p);
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            keys[""] += line;
        else
            keys[line.substr(0, eq)] = line.substr(eq + 1);
        if (text.find('\n', p) == std::string::npos)
            break;
    }
    return keys;
}

std::set<std::string> NAMES_IN(const std::string &dir) {
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    closedir(d);
    return names;
}

mode_t MODE_OF(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A DeletionDate in local time, as YYYY-MM-DDThh:mm:ss, within the seconds from before to after.
bool DATED_BETWEEN(const std::string &date, time_t before, time_t after) {
    struct tm tm = {};
    const char *end = strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (end == nullptr || *end != '\0' || date.size() != 19)
        return false;
    tm.tm_isdst = -1;
    time_t when = mktime(&tm);
    return when >= before - 1 && when <= after + 1;
}

// Works in scratch/work with the home trash at scratch/data/Trash (XDG_DATA_HOME), on the
// same file system.
class Trash : public IN_SCRATCH {
  protected:
    std::string work, data, trash, saved_xdg;
    bool had_xdg = false;
    void SetUp() override {
        IN_SCRATCH::SetUp();
        work = dir / "work";
        data = dir / "data";
        trash = data + "/Trash";
        MAKE_DIRS(work);
        const char *xdg = getenv("XDG_DATA_HOME");
        had_xdg = xdg != nullptr;
        saved_xdg = xdg ? xdg : "";
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        ASSERT_TRUE(GO_INTO(work));
    }
    void TearDown() override {
        if (had_xdg)
            setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        IN_SCRATCH::TearDown();
    }
};

TEST_F(Trash, FilesDirectoriesAndLinksGoWholeToTheHomeTrashWithWhereTheyWere) {
    BUILD(work, {{"GAME.SAV", "saved game"},
                 "GAME0001/",
                 {"GAME0001/A.DAT", "a"},
                 {"GAME0001/sub/B.DAT", "b"},
                 "LINK->../outside",
                 "RO!"});
    WRITE_FILE(dir / "outside", "not ours");
    time_t before = time(nullptr);
    EXPECT_EQ(DOS_TRASH("game.sav"), 0) << DOS_ERROR_TEXT() << " (looked up ignoring case)";
    EXPECT_EQ(DOS_TRASH("GAME0001"), 0) << DOS_ERROR_TEXT();
    EXPECT_EQ(DOS_TRASH("LINK"), 0) << DOS_ERROR_TEXT();
    EXPECT_EQ(DOS_TRASH("RO"), 0) << DOS_ERROR_TEXT() << " (a read-only file goes as it is)";
    time_t after = time(nullptr);

    EXPECT_EQ(NAMES_IN(work), std::set<std::string>{});
    EXPECT_EQ(READ_FILE(trash + "/files/GAME.SAV"), "saved game");
    EXPECT_EQ(READ_FILE(trash + "/files/GAME0001/A.DAT"), "a");
    EXPECT_EQ(READ_FILE(trash + "/files/GAME0001/sub/B.DAT"), "b");
    EXPECT_TRUE(S_ISLNK(MODE_OF(trash + "/files/LINK"))) << "a link goes as the link";
    EXPECT_EQ(READ_FILE(dir / "outside"), "not ours");
    EXPECT_EQ(MODE_OF(trash + "/files/RO") & 0777, 0444u);
    for (const char *name : {"GAME.SAV", "GAME0001", "LINK", "RO"}) {
        auto info = INFO_OF(trash + "/info/" + name + ".trashinfo");
        EXPECT_EQ(info[""], "[Trash Info]") << name;
        EXPECT_EQ(info["Path"], work + "/" + name) << name;
        EXPECT_TRUE(DATED_BETWEEN(info["DeletionDate"], before, after))
            << name << ": " << info["DeletionDate"];
    }
    // Made for the user alone, as XDG makes its data directories.
    for (const std::string &d : {data, trash, trash + "/files", trash + "/info"})
        EXPECT_EQ(MODE_OF(d) & 0777, 0700u) << d;
}

TEST_F(Trash, ANameTakenInTheTrashGetsANumberAndNothingThereIsReplaced) {
    BUILD(trash, {{"files/GAME.SAV", "first"},
                  {"info/GAME.SAV.trashinfo", "[Trash Info]\nPath=/x/GAME.SAV\n"},
                  // Left by a crash: an entry without its info file still keeps its name.
                  {"files/GAME.SAV.2", "orphan"},
                  {"info/GAME.SAV.4.trashinfo", "[Trash Info]\nPath=/y/GAME.SAV\n"}});
    for (const char *bytes : {"third", "fifth"}) {
        WRITE_FILE(work + "/GAME.SAV", bytes);
        ASSERT_EQ(DOS_TRASH("GAME.SAV"), 0) << DOS_ERROR_TEXT();
    }
    EXPECT_EQ(READ_FILE(trash + "/files/GAME.SAV"), "first");
    EXPECT_EQ(READ_FILE(trash + "/files/GAME.SAV.2"), "orphan");
    EXPECT_EQ(READ_FILE(trash + "/files/GAME.SAV.3"), "third");
    EXPECT_EQ(READ_FILE(trash + "/files/GAME.SAV.5"), "fifth");
    EXPECT_EQ(INFO_OF(trash + "/info/GAME.SAV.3.trashinfo")["Path"], work + "/GAME.SAV");
    EXPECT_EQ(INFO_OF(trash + "/info/GAME.SAV.5.trashinfo")["Path"], work + "/GAME.SAV");
    EXPECT_EQ(NAMES_IN(trash + "/info"),
              (std::set<std::string>{"GAME.SAV.trashinfo", "GAME.SAV.3.trashinfo",
                                     "GAME.SAV.4.trashinfo", "GAME.SAV.5.trashinfo"}));
}

TEST_F(Trash, PathsAreEscapedAndLongNamesShortenedInTheTrash) {
    std::string odd = "a b%\xc3\xa9#?", longer(250, 'x');
    std::string why = UNFIT_NAMES(work, {odd});
    if (!why.empty())
        GTEST_SKIP() << why;
    WRITE_FILE(work + "/" + odd, "odd");
    WRITE_FILE(work + "/" + longer, "long");
    ASSERT_EQ(DOS_TRASH(odd.c_str()), 0) << DOS_ERROR_TEXT();
    ASSERT_EQ(DOS_TRASH(longer.c_str()), 0) << DOS_ERROR_TEXT();
    EXPECT_EQ(INFO_OF(trash + "/info/" + odd + ".trashinfo")["Path"],
              work + "/a%20b%25%C3%A9%23%3F");
    std::string cut = longer.substr(0, 255 - 10);
    EXPECT_EQ(READ_FILE(trash + "/files/" + cut), "long");
    EXPECT_EQ(INFO_OF(trash + "/info/" + cut + ".trashinfo")["Path"], work + "/" + longer);
}

TEST_F(Trash, AnEntryInADirectoryEnteredIsTrashedByItsFullPath) {
    BUILD(work, {{"GAME0001/A.DAT", "a"}});
    ASSERT_EQ(DOS_CHDIR("game0001"), 0);
    EXPECT_EQ(DOS_TRASH("a.dat"), 0) << DOS_ERROR_TEXT();
    EXPECT_EQ(DOS_CHDIR(".."), 0);
    EXPECT_EQ(INFO_OF(trash + "/info/A.DAT.trashinfo")["Path"], work + "/GAME0001/A.DAT");
    EXPECT_EQ(READ_FILE(trash + "/files/A.DAT"), "a");
}

TEST_F(Trash, WhatCannotGoStaysWithTheReasonAndLeavesNothingInTheTrash) {
    BUILD(work, {"GAME.SAV", "SUB/"});
    EXPECT_EQ(DOS_TRASH("MISSING"), -1);
    EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_NOT_FOUND);
    for (const char *name : {"", ".", "..", "SUB/GAME.SAV"})
        EXPECT_EQ(DOS_TRASH(name), -1) << name;
    // The trash cannot be made: its place is taken by a file.
    MAKE_DIRS(data);
    WRITE_FILE(trash, "a file");
    EXPECT_EQ(DOS_TRASH("GAME.SAV"), -1);
    EXPECT_NE(std::string(DOS_ERROR_TEXT()).find(trash), std::string::npos) << DOS_ERROR_TEXT();
    EXPECT_TRUE(EXISTS(work + "/GAME.SAV"));
    unlink(trash.c_str());
    // info/ cannot take the info file: the entry stays, and files/ holds nothing.
    MAKE_DIRS(trash + "/files");
    MAKE_DIRS(trash + "/info");
    if (getuid() != 0) {
        chmod((trash + "/info").c_str(), 0500);
        EXPECT_EQ(DOS_TRASH("GAME.SAV"), -1);
        EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_ACCESS_DENIED);
        EXPECT_TRUE(EXISTS(work + "/GAME.SAV"));
        EXPECT_EQ(NAMES_IN(trash + "/files"), std::set<std::string>{});
        chmod((trash + "/info").c_str(), 0700);
    }
    // A directory cannot go into itself: the info file made for it is taken back.
    ASSERT_TRUE(GO_INTO(dir.path));
    EXPECT_EQ(DOS_TRASH("data"), -1);
    EXPECT_TRUE(EXISTS(trash + "/files"));
    EXPECT_EQ(NAMES_IN(trash + "/info"), std::set<std::string>{});
}

} // namespace
