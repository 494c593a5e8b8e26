// The trash of the DOS layer on POSIX: entries moved whole into the home trash or the trash at
// the top of their own file system, each with the info file that restores it, as other
// programs of the desktop read them; never copied, and nothing lost on a failure or an
// interrupt.
#include "dos.h"
#include "harness.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    chmod((trash + "/info").c_str(), 0500);
    // As a user whom the mode binds (root it would not), all of it that user's.
    int user = -1;
    if (geteuid() == 0) {
        user = 65534;
        for (const std::string &p :
             {work, work + "/GAME.SAV", data, trash, trash + "/files", trash + "/info"})
            ASSERT_EQ(lchown(p.c_str(), user, user), 0) << p;
    }
    RESULT r = RUN(TRASH_SEAM, {"GAME.SAV"}, work, "", {"XDG_DATA_HOME=" + data}, user);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dos-trash: GAME.SAV: Permission denied\n");
    EXPECT_TRUE(EXISTS(work + "/GAME.SAV"));
    EXPECT_EQ(NAMES_IN(trash + "/files"), std::set<std::string>{});
    chmod((trash + "/info").c_str(), 0700);
    // A directory cannot go into itself: the info file made for it is taken back.
    ASSERT_TRUE(GO_INTO(dir.path));
    EXPECT_EQ(DOS_TRASH("data"), -1);
    EXPECT_TRUE(EXISTS(trash + "/files"));
    EXPECT_EQ(NAMES_IN(trash + "/info"), std::set<std::string>{});
}

// Interrupts and a race, in a process of its own that the faults reach: every entry is in its
// place, or in the trash with its info file, never neither and never both, whichever signal
// that would end the program comes.
TEST_F(Trash, AnInterruptLeavesEachEntryInItsPlaceOrInTheTrashWithItsInfo) {
    // Each round from an empty directory and no trash.
    auto afresh = [&] {
        for (const auto &e : std::filesystem::directory_iterator(work))
            std::filesystem::remove_all(e.path());
        std::filesystem::remove_all(data);
    };
    const int SIGNALS[] = {SIGINT, SIGQUIT, SIGUSR1, SIGTERM, SIGHUP, SIGALRM};
    for (int sig : SIGNALS) {
        SCOPED_TRACE(strsignal(sig));
        afresh();
        BUILD(work, {{"GAME.SAV", "saved"}, {"GAME0001/A.DAT", "a"}});
        std::vector<std::string> env = {"XDG_DATA_HOME=" + data};
        // Before the move: the info file made for it is taken back, and the entry stays.
        env.push_back("DOS_FAULTS=interrupt:GAME.SAV:" + std::to_string(sig));
        RESULT r = RUN(TRASH_SEAM, {"GAME0001", "GAME.SAV"}, work, "", env);
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_EQ(READ_FILE(work + "/GAME.SAV"), "saved");
        EXPECT_EQ(READ_FILE(trash + "/files/GAME0001/A.DAT"), "a") << "the one before went";
        EXPECT_EQ(NAMES_IN(trash + "/info"), std::set<std::string>{"GAME0001.trashinfo"});
        EXPECT_EQ(NAMES_IN(trash + "/files"), std::set<std::string>{"GAME0001"});
        // During the rename: the interrupt waits for it, and the entry is in the trash with
        // its info file.
        env.back() = "DOS_FAULTS=interruptmove:GAME.SAV:" + std::to_string(sig);
        r = RUN(TRASH_SEAM, {"GAME.SAV"}, work, "", env);
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_FALSE(EXISTS(work + "/GAME.SAV"));
        EXPECT_EQ(READ_FILE(trash + "/files/GAME.SAV"), "saved");
        EXPECT_EQ(INFO_OF(trash + "/info/GAME.SAV.trashinfo")["Path"], work + "/GAME.SAV");
    }
    // With no number the fault is Ctrl-C, as before.
    afresh();
    BUILD(work, {{"GAME.SAV", "saved"}});
    RESULT r = RUN(TRASH_SEAM, {"GAME.SAV"}, work, "",
                   {"XDG_DATA_HOME=" + data, "DOS_FAULTS=interrupt:GAME.SAV"});
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_EQ(READ_FILE(work + "/GAME.SAV"), "saved");
    EXPECT_EQ(NAMES_IN(trash + "/info"), std::set<std::string>{});
    // One ignored when the program started (nohup, trap '') stays ignored: the move goes on.
    afresh();
    BUILD(work, {{"GAME.SAV", "saved"}});
    r = RUN_IN_SHELL(
        "trap '' USR1; exec \"$0\" \"$@\"", TRASH_SEAM, {"GAME.SAV"}, work, "",
        {"XDG_DATA_HOME=" + data, "DOS_FAULTS=interrupt:GAME.SAV:" + std::to_string(SIGUSR1)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(EXISTS(work + "/GAME.SAV"));
    EXPECT_EQ(READ_FILE(trash + "/files/GAME.SAV"), "saved");
    EXPECT_EQ(NAMES_IN(trash + "/info"), std::set<std::string>{"GAME.SAV.trashinfo"});
}

TEST_F(Trash, AFullDiskLeavesTheEntryInItsPlaceAndNoInfoFile) {
    BUILD(work, {{"GAME.SAV", "saved"}});
    MAKE_DIRS(trash + "/files");
    MAKE_DIRS(trash + "/info");
    CONDITIONS full;
    full.file_size_limit = 16; // the info file is longer
    RESULT r = RUN_UNDER(full, TRASH_SEAM, {"GAME.SAV"}, work, {"XDG_DATA_HOME=" + data});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dos-trash: GAME.SAV: File too large\n");
    EXPECT_EQ(READ_FILE(work + "/GAME.SAV"), "saved");
    EXPECT_EQ(NAMES_IN(trash + "/info"), std::set<std::string>{});
    EXPECT_EQ(NAMES_IN(trash + "/files"), std::set<std::string>{});
}

TEST_F(Trash, AnEntrySwappedForALinkDuringTheMoveReachesNothingOutside) {
    BUILD(work, {{"GAME0001/A.DAT", "a"}});
    WRITE_FILE(dir / "outside.txt", "not ours");
    RESULT r = RUN(TRASH_SEAM, {"GAME0001"}, work, "",
                   {"XDG_DATA_HOME=" + data, "DOS_FAULTS=trashswap:GAME0001"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The link went, as itself; what it led to and what was swapped away are untouched.
    char target[64] = {};
    EXPECT_EQ(readlink((trash + "/files/GAME0001").c_str(), target, sizeof target - 1), 2);
    EXPECT_STREQ(target, "..");
    EXPECT_EQ(READ_FILE(work + "/GAME0001.swapped/A.DAT"), "a");
    EXPECT_EQ(READ_FILE(dir / "outside.txt"), "not ours");
    EXPECT_TRUE(EXISTS(work));
}

// A file system of its own, mounted for the test (as root, where the system lets it), whose
// top holds the trash of what is on it: the home trash is elsewhere.
class VolumeTrash : public Trash {
  protected:
    std::string top, why_not;
    bool mounted = false;
    void SetUp() override {
        Trash::SetUp();
        top = dir / "volume";
        MAKE_DIRS(top);
        if (mount("tmpfs", top.c_str(), "tmpfs", 0, "size=8m,mode=0755") != 0) {
            why_not = std::string("no scratch file system could be mounted (") + strerror(errno) +
                      "): a tmpfs mount needs root";
            return;
        }
        mounted = true;
        MAKE_DIRS(top + "/work");
        ASSERT_TRUE(GO_INTO(top + "/work"));
    }
    void TearDown() override {
        GO_INTO(dir.path);
        if (mounted)
            umount2(top.c_str(), MNT_DETACH);
        Trash::TearDown();
    }
};

#define NEEDS_VOLUME()                                                                             \
    do {                                                                                           \
        if (!mounted)                                                                              \
            GTEST_SKIP() << why_not;                                                               \
    } while (0)

TEST_F(VolumeTrash, AnEntryGoesToTheTrashAtTheTopOfItsOwnFileSystem) {
    NEEDS_VOLUME();
    const std::string uid = std::to_string(geteuid());
    struct {
        const char *what;
        std::vector<ITEM> before; // at the top
        mode_t shared_mode;       // of .Trash, when made here
        std::string used;         // the trash the entry goes to, from the top
    } cases[] = {
        {"no trash yet", {}, 0, ".Trash-" + uid},
        {"a shared trash with the sticky bit", {".Trash/"}, 01777, ".Trash/" + uid},
        {"a shared trash without it", {".Trash/"}, 0777, ".Trash-" + uid},
        {"a link to a shared trash", {"elsewhere/", ".Trash->elsewhere"}, 0, ".Trash-" + uid},
    };
    for (const auto &c : cases) {
        BUILD(top, c.before);
        if (c.shared_mode != 0)
            chmod((top + "/.Trash").c_str(), c.shared_mode);
        chmod((top + "/elsewhere").c_str(), 01777);
        BUILD(top + "/work", {{"GAME.SAV", c.what}});
        EXPECT_EQ(DOS_TRASH("GAME.SAV"), 0) << c.what << ": " << DOS_ERROR_TEXT();
        std::string used = top + "/" + c.used;
        EXPECT_EQ(READ_FILE(used + "/files/GAME.SAV"), c.what);
        EXPECT_EQ(INFO_OF(used + "/info/GAME.SAV.trashinfo")["Path"], "work/GAME.SAV")
            << c.what << ": relative to the top";
        EXPECT_EQ(MODE_OF(used) & 0777, 0700u) << c.what;
        EXPECT_EQ(NAMES_IN(top + "/elsewhere"), std::set<std::string>{}) << c.what;
        EXPECT_FALSE(EXISTS(data)) << c.what << ": the home trash is not made";
        std::filesystem::remove_all(top + "/.Trash");
        std::filesystem::remove_all(top + "/.Trash-" + uid);
        std::filesystem::remove_all(top + "/elsewhere");
    }
    // From the top itself.
    ASSERT_TRUE(GO_INTO(top));
    WRITE_FILE(top + "/TOP.SAV", "top");
    EXPECT_EQ(DOS_TRASH("TOP.SAV"), 0) << DOS_ERROR_TEXT();
    EXPECT_EQ(INFO_OF(top + "/.Trash-" + uid + "/info/TOP.SAV.trashinfo")["Path"], "TOP.SAV");
}

TEST_F(VolumeTrash, WithNoTrashOnItsFileSystemAnEntryStaysWithTheReason) {
    NEEDS_VOLUME();
    const std::string mine = ".Trash-" + std::to_string(geteuid());
    MAKE_DIRS(dir / "outside");
    struct {
        const char *what;
        std::vector<ITEM> before;
        int owner; // of mine, when not -1
        const char *reason;
    } cases[] = {
        {"the user's trash a link", {{mine + "->" + (dir / "outside")}}, -1, "is a symbolic link"},
        {"the user's trash another's", {{mine + "/"}}, 12345, "is not this user's"},
        {"the user's trash a file", {{mine}}, -1, "Not a directory"},
    };
    for (const auto &c : cases) {
        BUILD(top, c.before);
        if (c.owner != -1 && lchown((top + "/" + mine).c_str(), c.owner, c.owner) != 0)
            ADD_FAILURE() << c.what << ": " << strerror(errno);
        BUILD(top + "/work", {"GAME.SAV", "GAME0001/"});
        for (const char *name : {"GAME.SAV", "GAME0001"}) {
            EXPECT_EQ(DOS_TRASH(name), -1) << c.what;
            EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_ACCESS_DENIED) << c.what;
            std::string why = DOS_ERROR_TEXT();
            EXPECT_NE(why.find(top + "/" + mine), std::string::npos) << c.what << ": " << why;
            EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
            EXPECT_TRUE(EXISTS(top + "/work/" + name)) << c.what;
        }
        EXPECT_EQ(NAMES_IN(dir / "outside"), std::set<std::string>{}) << c.what;
        EXPECT_FALSE(EXISTS(data)) << c.what << ": never copied to the home trash";
        std::filesystem::remove_all(top + "/" + mine);
    }
    // The top of a mounted file system is where it is mounted: it stays.
    ASSERT_TRUE(GO_INTO(dir.path));
    EXPECT_EQ(DOS_TRASH("volume"), -1);
    EXPECT_NE(std::string(DOS_ERROR_TEXT()).find("mounted"), std::string::npos) << DOS_ERROR_TEXT();
    EXPECT_TRUE(EXISTS(top + "/work/GAME.SAV"));
    EXPECT_FALSE(EXISTS(data)) << "nothing made for it";
    ASSERT_TRUE(GO_INTO(top + "/work"));
    // A file system that cannot take a trash at all.
    ASSERT_EQ(mount(nullptr, top.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << strerror(errno);
    EXPECT_EQ(DOS_TRASH("GAME.SAV"), -1);
    EXPECT_NE(std::string(DOS_ERROR_TEXT()).find("Read-only file system"), std::string::npos)
        << DOS_ERROR_TEXT();
    EXPECT_TRUE(EXISTS(top + "/work/GAME.SAV"));
}

// Programs we did not write read what was trashed: trash-cli (Debian's trash-cli) lists each
// entry with where it was and when, and puts it back byte for byte; GLib's gio lists the home
// trash through its trash backend (gvfs, on a bus of its own).
std::string TOOL(const char *name) {
    for (const char *d : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (access((std::string(d) + name).c_str(), X_OK) == 0)
            return std::string(d) + name;
    return "";
}

// trash-list's lines that name an entry below under, without the date's seconds, in the
// order of the paths (trash-list's is the directory's).
std::string LISTED(const std::string &listing, const std::string &under) {
    std::map<std::string, std::string> by_path;
    for (size_t p = 0; p < listing.size();) {
        size_t end = listing.find('\n', p);
        std::string line = listing.substr(p, end - p);
        p = end == std::string::npos ? listing.size() : end + 1;
        if (line.size() > 20 && line.compare(20, under.size(), under) == 0)
            by_path[line.substr(20)] = line.substr(0, 16);
    }
    std::string lines;
    for (const auto &[path, minute] : by_path) {
        lines += minute;
        lines += " " + path + "\n";
    }
    return lines;
}

std::string MINUTE_NOW() {
    char buf[32];
    time_t now = time(nullptr);
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", localtime(&now));
    return buf;
}

TEST_F(Trash, TrashCliListsAndRestoresWhatWasTrashed) {
    const std::string list = TOOL("trash-list"), restore = TOOL("trash-restore");
    if (list.empty() || restore.empty())
        GTEST_SKIP() << "trash-list and trash-restore are not installed (Debian's trash-cli)";
    std::string odd = "GAME 2%.SAV";
    BUILD(work, {{"GAME.SAV", std::string("saved\0\xff\r\n", 9)},
                 {odd, "odd"},
                 {"GAME0001/A.DAT", "a"},
                 {"GAME0001/B.DAT", "b"}});
    // Already in the trash under the same name.
    BUILD(trash, {{"files/GAME.SAV", "older"},
                  {"info/GAME.SAV.trashinfo", "[Trash Info]\nPath=" + dir / "old/GAME.SAV" +
                                                  "\nDeletionDate=2001-02-03T04:05:06\n"}});
    std::string minute = MINUTE_NOW();
    for (const std::string &name : {std::string("GAME.SAV"), odd, std::string("GAME0001")})
        ASSERT_EQ(DOS_TRASH(name.c_str()), 0) << name << ": " << DOS_ERROR_TEXT();
    std::vector<std::string> env = {"XDG_DATA_HOME=" + data};
    RESULT r = RUN(list, {}, dir.path, "", env);
    ASSERT_EQ(r.status, 0) << r.err;
    if (minute != MINUTE_NOW())
        GTEST_SKIP() << "the minute changed while the entries went: the dates are not told";
    EXPECT_EQ(LISTED(r.out, work), minute + " " + work + "/GAME 2%.SAV\n" + minute + " " + work +
                                       "/GAME.SAV\n" + minute + " " + work + "/GAME0001\n")
        << r.out;
    EXPECT_NE(r.out.find("2001-02-03 04:05:06 " + dir / "old/GAME.SAV"), std::string::npos)
        << r.out;
    for (const std::string &name : {std::string("GAME.SAV"), odd, std::string("GAME0001")}) {
        r = RUN(restore, {work + "/" + name}, work, "0\n", env);
        EXPECT_EQ(r.status, 0) << name << ": " << r.out << r.err;
    }
    EXPECT_EQ(READ_FILE(work + "/GAME.SAV"), std::string("saved\0\xff\r\n", 9));
    EXPECT_EQ(READ_FILE(work + "/" + odd), "odd");
    EXPECT_EQ(READ_FILE(work + "/GAME0001/A.DAT"), "a");
    EXPECT_EQ(READ_FILE(work + "/GAME0001/B.DAT"), "b");
    EXPECT_EQ(READ_FILE(trash + "/files/GAME.SAV"), "older");
}

TEST_F(VolumeTrash, TrashCliFindsWhatWentToTheTopOfItsFileSystem) {
    NEEDS_VOLUME();
    const std::string list = TOOL("trash-list"), restore = TOOL("trash-restore");
    if (list.empty() || restore.empty())
        GTEST_SKIP() << "trash-list and trash-restore are not installed (Debian's trash-cli)";
    BUILD(top + "/work", {{"GAME.SAV", "on the volume"}});
    std::string minute = MINUTE_NOW();
    ASSERT_EQ(DOS_TRASH("GAME.SAV"), 0) << DOS_ERROR_TEXT();
    std::vector<std::string> env = {"XDG_DATA_HOME=" + data};
    RESULT r = RUN(list, {}, dir.path, "", env);
    ASSERT_EQ(r.status, 0) << r.err;
    if (minute == MINUTE_NOW()) {
        EXPECT_EQ(LISTED(r.out, top), minute + " " + top + "/work/GAME.SAV\n") << r.out;
    }
    r = RUN(restore, {top + "/work/GAME.SAV"}, top + "/work", "0\n", env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(READ_FILE(top + "/work/GAME.SAV"), "on the volume");
}

TEST_F(Trash, GioListsWhatWasTrashed) {
    const std::string gio = TOOL("gio"), bus = TOOL("dbus-run-session");
    if (gio.empty() || bus.empty())
        GTEST_SKIP() << "gio or dbus-run-session is not installed (Debian's libglib2.0-bin, "
                        "dbus-daemon)";
    if (access("/usr/libexec/gvfsd-trash", X_OK) != 0)
        GTEST_SKIP() << "gio lists the trash through gvfsd-trash, which is not installed "
                        "(Debian's gvfs-daemons)";
    std::string odd = "GAME \xc3\xa9%.SAV";
    BUILD(work, {"GAME.SAV", {odd}, "GAME0001/"});
    BUILD(trash, {{"files/GAME.SAV", "older"},
                  {"info/GAME.SAV.trashinfo", "[Trash Info]\nPath=" + dir / "old/GAME.SAV" +
                                                  "\nDeletionDate=2001-02-03T04:05:06\n"}});
    for (const std::string &name : {std::string("GAME.SAV"), odd, std::string("GAME0001")})
        ASSERT_EQ(DOS_TRASH(name.c_str()), 0) << name << ": " << DOS_ERROR_TEXT();
    RESULT r = RUN(bus, {"--", gio, "trash", "--list"}, dir.path, "", {"XDG_DATA_HOME=" + data});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> lines;
    for (size_t p = 0; p < r.out.size();) {
        size_t end = r.out.find('\n', p);
        lines.insert(r.out.substr(p, end - p));
        p = end == std::string::npos ? r.out.size() : end + 1;
    }
    EXPECT_EQ(lines, (std::set<std::string>{"trash:///GAME.SAV\t" + dir / "old/GAME.SAV",
                                            "trash:///GAME.SAV.2\t" + work + "/GAME.SAV",
                                            // gio shows the bytes of a path beyond ASCII escaped.
                                            "trash:///GAME%20%C3%A9%25.SAV\t" + work +
                                                "/GAME \\xc3\\xa9%.SAV",
                                            "trash:///GAME0001\t" + work + "/GAME0001"}))
        << r.out;
}

} // namespace
