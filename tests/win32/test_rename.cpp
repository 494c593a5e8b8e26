// The layer's replacement of a file at one stroke on Windows: a creation that never takes an
// existing file, the commit, and the rename over the old file.
#include "dos.h"

#include <cwchar>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// The temporary stream is closed at the end of the statement, so the bytes can be read back on the
// next line. A file already at the path is emptied first, and binary mode keeps line ends as
// given.
void WRITE(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened gives "<absent>", which tells it from an empty one, which gives "".
std::string READ(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<absent>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test in a fresh directory made current, emptied and removed at the end.
class Replace : public ::testing::Test {
  protected:
    std::wstring dir, reserved;
    wchar_t old[MAX_PATH] = {};
    void SetUp() override {
        wchar_t temp[MAX_PATH], name[MAX_PATH + 2];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        ASSERT_NE(GetTempFileNameW(temp, L"kvr", 0, name), 0u);
        // The file the system made stays until the end, so that no other test process is
        // given its name meanwhile; the directory is beside it.
        reserved = name;
        wcscat(name, L".d");
        ASSERT_TRUE(CreateDirectoryW(name, nullptr));
        dir = name;
        GetCurrentDirectoryW(MAX_PATH, old);
        ASSERT_TRUE(SetCurrentDirectoryW(name));
    }
    void TearDown() override {
        SetCurrentDirectoryW(old);
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &d);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring entry = dir + L"\\" + d.cFileName;
                SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryW(entry.c_str());
                else
                    DeleteFileW(entry.c_str());
            } while (FindNextFileW(h, &d));
            FindClose(h);
        }
        RemoveDirectoryW(dir.c_str());
        DeleteFileW(reserved.c_str());
    }
};

// Gives 0 only when the file was created, every byte was written and the commit succeeded. The
// handle is closed before the result is judged, so a failed write does not leave it open.
int MAKE_NEW(const char *name, const std::string &bytes) {
    int h = DOS_CREATE_NEW(name);
    if (h < 0)
        return -1;
    long n = DOS_WRITE(h, bytes.data(), static_cast<unsigned>(bytes.size()));
    int committed = DOS_COMMIT(h);
    DOS_CLOSE(h);
    return n == static_cast<long>(bytes.size()) && committed == 0 ? 0 : -1;
}

TEST_F(Replace, ANewFileIsNeverOneThatIsThere) {
    WRITE("List.Lst", "theirs");
    ASSERT_TRUE(CreateDirectoryW(L"Data", nullptr));
    EXPECT_EQ(MAKE_NEW("new.tmp", "mine"), 0);
    EXPECT_EQ(READ("new.tmp"), "mine");
    for (const char *present : {"List.Lst", "LIST.LST", "new.tmp", "Data"}) {
        EXPECT_EQ(DOS_CREATE_NEW(present), -1) << present;
        EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_ACCESS_DENIED) << present;
    }
    // The system's error for it (its words are the system's: Layer.ReasonsInTheSystemsOwnWords).
    EXPECT_EQ(DOS_CREATE_NEW("List.Lst"), -1);
    DWORD error = GetLastError();
    EXPECT_TRUE(error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) << error;
    EXPECT_EQ(READ("List.Lst"), "theirs");
    for (const char *outside : {"..\\x.tmp", "C:\\x.tmp", "none\\x.tmp", "x.tmp:stream"})
        EXPECT_EQ(DOS_CREATE_NEW(outside), -1) << outside;
}

TEST_F(Replace, ARenameReplacesTheFileAtItsNameAndLeavesTheRest) {
    WRITE("FILEVET.LST", "old");
    ASSERT_EQ(MAKE_NEW("FILEVET.LST.tmp0", "new"), 0);
    EXPECT_EQ(DOS_RENAME("FILEVET.LST.tmp0", "FILEVET.LST"), 0);
    EXPECT_EQ(READ("FILEVET.LST"), "new");
    EXPECT_EQ(READ("FILEVET.LST.tmp0"), "<absent>");
    WRITE("READONLY.LST", "kept");
    ASSERT_TRUE(SetFileAttributesW(L"READONLY.LST", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectoryW(L"adir", nullptr));
    WRITE("from.tmp", "from");
    // Both renames use the same from.tmp, so a refused one must leave its source in place.
    for (const char *to : {"READONLY.LST", "adir"}) {
        EXPECT_EQ(DOS_RENAME("from.tmp", to), -1) << to;
        EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_ACCESS_DENIED) << to;
    }
    EXPECT_EQ(DOS_RENAME("adir", "bdir"), -1) << "a directory is not renamed";
    EXPECT_EQ(DOS_RENAME("none.tmp", "other"), -1);
    EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_NOT_FOUND);
    EXPECT_EQ(DOS_RENAME("from.tmp", "..\\other"), -1);
    EXPECT_EQ(READ("READONLY.LST"), "kept");
    EXPECT_EQ(READ("from.tmp"), "from");
    EXPECT_NE(GetFileAttributesW(L"adir"), INVALID_FILE_ATTRIBUTES);
}

} // namespace

namespace {

std::vector<std::string> TOLD;
void REMEMBER_STALE(const char *name) {
    TOLD.emplace_back(name);
}

} // namespace

// A new file written beside the old one: its temporary file is locked while it exists (another
// handle can neither delete it nor take its lock), the old file is kept as the backup, and a
// temporary file of ours that nobody holds is swept away by the next one, and told.
TEST_F(Replace, ANewFileIsLockedWhileWrittenAndKeepsTheOldOne) {
    WRITE("FILEVET.DAT", "old");
    WRITE("FILEVET.$00", "left by a killed run");
    TOLD.clear();
    DOS_ON_STALE(REMEMBER_STALE);
    int temp = DOS_NEW_BEGIN("FILEVET.DAT");
    ASSERT_GE(temp, 0);
    EXPECT_EQ(TOLD, std::vector<std::string>{"FILEVET.$00"});
    EXPECT_STREQ(DOS_NEW_NAME(), "FILEVET.$00");
    HANDLE other = CreateFileW(L"FILEVET.$00", GENERIC_READ | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "a live temporary file opened to be deleted";
    HANDLE reader = CreateFileW(L"FILEVET.$00", GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    OVERLAPPED at = {};
    EXPECT_FALSE(LockFileEx(reader, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                            MAXDWORD, MAXDWORD, &at))
        << "a live temporary file's lock taken";
    CloseHandle(reader);
    ASSERT_EQ(DOS_WRITE(temp, "new", 3), 3);
    bool kept = false;
    ASSERT_EQ(DOS_NEW_COMMIT(temp, "FILEVET.BAK", &kept), 0);
    EXPECT_TRUE(kept);
    EXPECT_EQ(READ("FILEVET.DAT"), "new");
    EXPECT_EQ(READ("FILEVET.BAK"), "old");
    EXPECT_EQ(READ("FILEVET.$00"), "<absent>");
    EXPECT_EQ(READ("FILEVET.$01"), "<absent>");
    // Abandoned: the old file as it was, no temporary file.
    temp = DOS_NEW_BEGIN("FILEVET.DAT");
    ASSERT_GE(temp, 0);
    ASSERT_EQ(DOS_WRITE(temp, "newer", 5), 5);
    DOS_NEW_ABANDON(temp);
    EXPECT_EQ(READ("FILEVET.DAT"), "new");
    EXPECT_EQ(READ("FILEVET.$00"), "<absent>");
    DOS_ON_STALE(nullptr);
}
