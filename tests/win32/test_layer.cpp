// The DOS layer on Windows: names only from the current directory down and never a device,
// read-only as the file's attribute, searches by the DOS rules on long names with the real
// hidden and system bits, directories held while entered, links never followed, and dates by
// the zone's rules of their year.
#include "dos.h"
#include "internal.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>
#include <winioctl.h>

namespace {

std::wstring W(const std::string &s) {
    return std::wstring(s.begin(), s.end()); // the tests' names are ASCII
}

void WRITE(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

bool PRESENT(const std::string &path) {
    return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Each test in a fresh directory made current, removed with all in it at the end.
class Layer : public ::testing::Test {
  protected:
    std::string dir, old;
    std::wstring reserved;
    void SetUp() override {
        wchar_t temp[MAX_PATH], name[MAX_PATH + 2];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        ASSERT_NE(GetTempFileNameW(temp, L"kva", 0, name), 0u);
        // The file the system made stays until the end, so that no other test process is
        // given its name meanwhile; the directory is beside it.
        reserved = name;
        wcscat(name, L".d");
        ASSERT_TRUE(CreateDirectoryW(name, nullptr));
        for (wchar_t *p = name; *p; p++)
            dir += static_cast<char>(*p);
        char here[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, here);
        old = here;
        ASSERT_TRUE(SetCurrentDirectoryW(name));
    }
    void TearDown() override {
        SetCurrentDirectoryA(old.c_str());
        REMOVE_ALL(dir);
        DeleteFileW(reserved.c_str());
    }
    static void REMOVE_ALL(const std::string &path) {
        DWORD a = GetFileAttributesW(W(path).c_str());
        if (a == INVALID_FILE_ATTRIBUTES)
            return;
        SetFileAttributesW(W(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
            WIN32_FIND_DATAW d;
            HANDLE h = FindFirstFileW(W(path + "\\*").c_str(), &d);
            if (h != INVALID_HANDLE_VALUE) {
                do {
                    std::string n;
                    for (wchar_t *p = d.cFileName; *p; p++)
                        n += static_cast<char>(*p);
                    if (n != "." && n != "..")
                        REMOVE_ALL(path + "\\" + n);
                } while (FindNextFileW(h, &d));
                FindClose(h);
            }
            RemoveDirectoryW(W(path).c_str());
        } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
            RemoveDirectoryW(W(path).c_str());
        } else {
            DeleteFileW(W(path).c_str());
        }
    }
    // What a search of the current directory returns: "NAME:attrib " each, in its order.
    static std::string FOUND(const char *pattern, int mask) {
        std::string all;
        FIND_RECORD rec;
        for (int r = DOS_FINDFIRST(pattern, mask, &rec); r == 0; r = DOS_FINDNEXT(&rec)) {
            char a[8];
            snprintf(a, sizeof a, "%02x", rec.ATTRIB);
            all += rec.NAME + ":" + a + " ";
        }
        return all;
    }
};

TEST_F(Layer, NamesLeadFromTheCurrentDirectoryDownAndNeverToADevice) {
    CreateDirectoryW(L"data", nullptr);
    WRITE("data\\teams.dat", "teams");
    WRITE("readme.txt", "readme");
    const struct {
        const char *name;
        bool opens;
    } cases[] = {
        {"DATA\\TEAMS.DAT", true},
        {"data/teams.dat", true},
        {"data\\.\\teams.dat", true},
        {"README.TXT", true},
        {"data", false},
        {"data\\..\\readme.txt", false},
        {"..\\x", false},
        {"\\readme.txt", false},
        {"C:readme.txt", false},
        {"readme.txt:s", false},
        {"NUL", false},
        {"CON", false},
        {"COM1", false},
        {"nul.txt", false},
        {"AUX", false},
        {"", false},
        {"data\\", false},
    };
    for (const auto &c : cases) {
        int h = DOS_OPEN(c.name, DOS_READ_ONLY);
        EXPECT_EQ(h >= 0, c.opens) << c.name;
        if (h >= 0)
            DOS_CLOSE(h);
        else
            EXPECT_NE(DOS_EXTENDED_ERROR(), DOS_E_GENERAL) << c.name;
    }
    // Nothing a device name could mean is made either: the name is a file's.
    EXPECT_LT(DOS_OPEN("nul", DOS_APPEND), 0);
    int h = DOS_CREATE("FILEVET.LOG");
    ASSERT_GE(h, 0);
    EXPECT_EQ(DOS_WRITE(h, "x\n", 2), 2);
    EXPECT_EQ(DOS_CLOSE(h), 0);
    h = DOS_OPEN("filevet.log", DOS_APPEND);
    ASSERT_GE(h, 0);
    EXPECT_EQ(DOS_WRITE(h, "y\n", 2), 2);
    DOS_CLOSE(h);
    std::ifstream in("FILEVET.LOG", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "x\ny\n");
}

TEST_F(Layer, ReadOnlyIsTheAttributeWhoeverRuns) {
    WRITE("locked.dat", "locked");
    ASSERT_TRUE(SetFileAttributesW(L"locked.dat", FILE_ATTRIBUTE_READONLY));
    EXPECT_LT(DOS_OPEN("locked.dat", DOS_READ_WRITE), 0);
    EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_ACCESS_DENIED);
    EXPECT_LT(DOS_CREATE("LOCKED.DAT"), 0);
    EXPECT_LT(DOS_DELETE("locked.dat"), 0);
    EXPECT_TRUE(PRESENT("locked.dat"));
    int h = DOS_OPEN("locked.dat", DOS_READ_ONLY);
    EXPECT_GE(h, 0);
    DOS_CLOSE(h);
    uint8_t a = 0;
    ASSERT_EQ(DOS_GETATTR("LOCKED.DAT", &a), 0);
    EXPECT_EQ(a & DOS_A_RDONLY, DOS_A_RDONLY);
    ASSERT_EQ(DOS_MAKE_WRITABLE("locked.dat"), 0);
    ASSERT_EQ(DOS_DELETE("locked.dat"), 0);
    EXPECT_FALSE(PRESENT("locked.dat"));
    EXPECT_FALSE(DOS_EXISTS("locked.dat"));
}

// A file another has open letting others only read (as a running program is) is in use, not
// denied: read, and dated, through a handle for reading. One it has open letting nobody in
// cannot be read at all, and says so; the read-only attribute stays a denial.
TEST_F(Layer, AFileInUseIsReadAndDatedThroughAHandleForReading) {
    const uint16_t TIME = 12 << 11 | 30 << 5 | 29, DATE = 14 << 9 | 7 << 5 | 4;
    const struct {
        const char *name;
        DWORD share; // the other's
        bool readable;
    } cases[] = {
        {"reading.exe", FILE_SHARE_READ, true},
        {"deleting.exe", FILE_SHARE_READ | FILE_SHARE_DELETE, true},
        {"alone.exe", 0, false},
    };
    for (const auto &c : cases) {
        WRITE(c.name, "program");
        HANDLE other = CreateFileW(W(c.name).c_str(), GENERIC_READ | GENERIC_WRITE, c.share,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(DOS_OPEN(c.name, DOS_READ_WRITE), -1) << c.name;
        EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_SHARING) << c.name;
        int h = DOS_OPEN(c.name, DOS_READ_ONLY);
        if (!c.readable) {
            EXPECT_EQ(h, -1) << c.name;
            EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_SHARING) << c.name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << c.name;
            CloseHandle(other);
            continue;
        }
        ASSERT_GE(h, 0) << c.name;
        // The system sets a date only through a handle that may write the attributes (wine
        // through any handle): the handle for reading asks for that too.
        PUBLIC_OBJECT_BASIC_INFORMATION granted = {};
        ASSERT_GE(NtQueryObject(SYSTEM_HANDLE(h), ObjectBasicInformation, &granted, sizeof granted,
                                nullptr),
                  0);
        EXPECT_NE(granted.GrantedAccess & FILE_WRITE_ATTRIBUTES, 0u) << c.name;
        EXPECT_EQ(granted.GrantedAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA), 0u) << c.name;
        char bytes[16] = {};
        EXPECT_EQ(DOS_READ(h, bytes, sizeof bytes), 7) << c.name;
        EXPECT_STREQ(bytes, "program");
        EXPECT_EQ(DOS_SETFTIME(h, TIME, DATE), 0) << c.name << ": " << DOS_ERROR_TEXT();
        DOS_CLOSE(h);
        CloseHandle(other);
        // The date as the system now gives it to a handle opened anew.
        h = DOS_OPEN(c.name, DOS_READ_ONLY);
        ASSERT_GE(h, 0) << c.name;
        uint16_t t = 0, d = 0;
        EXPECT_EQ(DOS_GETFTIME(h, &t, &d), 0);
        DOS_CLOSE(h);
        EXPECT_EQ(t, TIME) << c.name;
        EXPECT_EQ(d, DATE) << c.name;
    }
}

TEST_F(Layer, SearchesByTheDosRulesOnLongNamesWithTheRealBits) {
    for (const char *n : {"teams.datx", "b.dat", "A.DAT", "c.dat", "hidden.dat", "system.dat"})
        WRITE(n, "x");
    CreateDirectoryW(L"game0001", nullptr);
    SetFileAttributesW(L"hidden.dat", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    SetFileAttributesW(L"system.dat", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    SetFileAttributesW(L"c.dat", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    // The system's own matching would take teams.datx by its short name TEAMS~1.DAT.
    EXPECT_EQ(FOUND("*.DAT", 0), "A.DAT:20 b.dat:20 c.dat:21 ");
    EXPECT_EQ(FOUND("*.DAT", DOS_A_HIDDEN | DOS_A_SYSTEM),
              "A.DAT:20 b.dat:20 c.dat:21 hidden.dat:22 system.dat:24 ");
    EXPECT_EQ(FOUND("*.*", DOS_A_SUBDIR), "A.DAT:20 b.dat:20 c.dat:21 game0001:10 teams.datx:20 ");
    EXPECT_EQ(FOUND("game????", 0), "");
    FIND_RECORD rec;
    EXPECT_NE(DOS_FINDFIRST("*.sav", DOS_FILES_AND_DIRS, &rec), 0);
    EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_NOT_FOUND);
}

// Names compare as the system compares them, ignoring case beyond ASCII too (its ordinal
// comparison ignoring case): the comparison, the patterns, the order of a search.
TEST_F(Layer, NamesIgnoreCaseBeyondAsciiAsTheSystemDoes) {
    const char *upper = "GAME\xc3\x89T\xc3\x89", *lower = "game\xc3\xa9t\xc3\xa9"; // GAMEÉTÉ
    EXPECT_EQ(DOS_STRICMP(upper, lower), 0);
    EXPECT_EQ(DOS_STRICMP("\xce\xa3\xce\xa9", "\xcf\x83\xcf\x89"), 0); // ΣΩ, σω
    EXPECT_NE(DOS_STRICMP(upper, "gameete"), 0);
    EXPECT_TRUE(DOS_MATCH("game\xc3\xa9*", upper));
    EXPECT_TRUE(DOS_MATCH(lower, upper));
    EXPECT_FALSE(DOS_MATCH("game\xc3\xa8*", upper)); // è is not É
    CreateDirectoryW(L"GAME\x00c9T\x00c9", nullptr);
    WRITE("b.dat", "x");
    EXPECT_EQ(FOUND(lower, DOS_FILES_AND_DIRS), std::string(upper) + ":10 ");
    EXPECT_EQ(DOS_CHDIR(lower), 0);
    EXPECT_EQ(DOS_CHDIR(".."), 0);
    EXPECT_EQ(DOS_RMDIR(lower), 0);
    EXPECT_EQ(FOUND("*.*", DOS_FILES_AND_DIRS), "b.dat:20 ");
}

// While the layer is inside a directory, nobody renames it or puts something else in its
// place; leaving gives it back.
TEST_F(Layer, ADirectoryEnteredIsHeldUntilLeft) {
    CreateDirectoryW(L"game0001", nullptr);
    WRITE("game0001\\s1", "saved");
    WRITE("game0001\\s2", "saved");
    ASSERT_EQ(DOS_CHDIR("GAME0001"), 0);
    EXPECT_FALSE(MoveFileExW(L"game0001", L"held", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(RemoveDirectoryW(L"game0001"));
    EXPECT_EQ(DOS_DELETE("s1"), 0);
    EXPECT_EQ(std::string(DOS_GETCWD()), dir + "\\GAME0001");
    EXPECT_NE(DOS_CHDIR("s2"), 0);
    ASSERT_EQ(DOS_CHDIR(".."), 0);
    EXPECT_FALSE(PRESENT("game0001\\s1"));
    EXPECT_TRUE(PRESENT("game0001\\s2"));
    EXPECT_NE(DOS_RMDIR("game0001"), 0); // not empty
    EXPECT_EQ(DOS_GETCWD(), dir);
    EXPECT_TRUE(MoveFileExW(L"game0001", L"held", 0));
    EXPECT_NE(DOS_CHDIR(".."), 0); // never above where the program started
}

// Makes dir (an empty directory) a junction to target (a full name); the system's error, or
// ERROR_SUCCESS.
DWORD MAKE_JUNCTION(const std::wstring &dir, const std::wstring &target) {
    HANDLE h = CreateFileW(
        dir.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    // A mount point's reparse data: the target in the NT namespace, then its printed name.
    std::wstring nt = L"\\??\\" + target;
    std::vector<char> buf(1024);
    auto *r = reinterpret_cast<uint8_t *>(buf.data());
    USHORT sub = static_cast<USHORT>(nt.size() * 2);
    *reinterpret_cast<DWORD *>(r) = IO_REPARSE_TAG_MOUNT_POINT;
    *reinterpret_cast<USHORT *>(r + 4) = static_cast<USHORT>(8 + sub + 2 + 2);
    *reinterpret_cast<USHORT *>(r + 8) = 0;        // substitute name offset
    *reinterpret_cast<USHORT *>(r + 10) = sub;     // and length
    *reinterpret_cast<USHORT *>(r + 12) = sub + 2; // print name offset
    *reinterpret_cast<USHORT *>(r + 14) = 0;
    memcpy(r + 16, nt.c_str(), sub + 2);
    DWORD returned = 0;
    BOOL made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, r, 8 + 8 + sub + 2 + 2, nullptr, 0,
                                &returned, nullptr);
    DWORD error = made ? ERROR_SUCCESS : GetLastError();
    CloseHandle(h);
    return error;
}

const char *const NO_JUNCTIONS =
    "this system makes no junctions (wine answers ERROR_NOT_SUPPORTED)";

// A junction in place of a saved-game directory: listed as a file, never entered, removed as
// the link, and what it leads to untouched.
TEST_F(Layer, AJunctionIsRemovedAsTheLinkNeverEntered) {
    CreateDirectoryW(L"outside", nullptr);
    WRITE("outside\\canary", "alive");
    CreateDirectoryW(L"game0001", nullptr);
    DWORD error = MAKE_JUNCTION(L"game0001", W(dir) + L"\\outside");
    if (error == ERROR_NOT_SUPPORTED)
        GTEST_SKIP() << NO_JUNCTIONS;
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));

    EXPECT_EQ(FOUND("game????", DOS_FILES_AND_DIRS).substr(0, 9), "game0001:");
    uint8_t a = 0;
    ASSERT_EQ(DOS_GETATTR("game0001", &a), 0);
    EXPECT_EQ(a & DOS_A_SUBDIR, 0);
    EXPECT_NE(DOS_CHDIR("game0001"), 0);
    EXPECT_NE(DOS_RMDIR("game0001"), 0);
    EXPECT_EQ(DOS_DELETE("game0001"), 0);
    EXPECT_FALSE(PRESENT("game0001"));
    EXPECT_TRUE(PRESENT("outside\\canary"));
}

// Emptied while the layer is inside, the directory is made a junction where it stands (no
// rename needed): what the layer then searches and deletes is still the directory it entered.
TEST_F(Layer, ADirectoryTurnedIntoAJunctionWhileInsideLeadsNowhere) {
    CreateDirectoryW(L"outside", nullptr);
    WRITE("outside\\canary", "alive");
    CreateDirectoryW(L"game0001", nullptr);
    WRITE("game0001\\s1", "saved");
    ASSERT_EQ(DOS_CHDIR("game0001"), 0);
    ASSERT_EQ(DOS_DELETE("s1"), 0);
    DWORD error = MAKE_JUNCTION(L"game0001", W(dir) + L"\\outside");
    if (error == ERROR_NOT_SUPPORTED) {
        DOS_CHDIR("..");
        GTEST_SKIP() << NO_JUNCTIONS;
    }
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(FOUND("*.*", DOS_FILES_AND_DIRS), "");
    EXPECT_NE(DOS_DELETE("canary"), 0);
    EXPECT_FALSE(DOS_EXISTS("canary"));
    ASSERT_EQ(DOS_CHDIR(".."), 0);
    EXPECT_TRUE(PRESENT("outside\\canary"));
}

// While the saved-game directory is emptied as SAVEHUNT empties it, another thread keeps
// trying to swap it for a junction to a directory outside. What is outside survives.
TEST_F(Layer, ASavedGameDirectorySwappedForAJunctionNeverLeadsOutside) {
    CreateDirectoryW(L"outside", nullptr);
    CreateDirectoryW(L"probe", nullptr);
    if (MAKE_JUNCTION(L"probe", W(dir) + L"\\outside") == ERROR_NOT_SUPPORTED)
        GTEST_SKIP() << NO_JUNCTIONS;
    RemoveDirectoryW(L"probe");
    for (const char *n : {"canary", "s1", "s2"})
        WRITE(std::string("outside\\") + n, "alive");
    // A count of rounds, each one raced: it waits for the swapper's first try of its own.
    const int ROUNDS = 200;
    std::atomic<long> swaps{0}, tries{0};
    for (int round = 0; round < ROUNDS; round++) {
        CreateDirectoryW(L"game0001", nullptr);
        for (const char *n : {"s1", "s2", "s3"})
            WRITE(std::string("game0001\\") + n, "saved");
        std::atomic<bool> stop{false};
        long before_round = tries;
        std::thread swapper([&] {
            while (!stop) {
                if (!MoveFileExW(L"game0001", L"held", 0))
                    continue;
                if (CreateDirectoryW(L"game0001", nullptr)) {
                    if (MAKE_JUNCTION(L"game0001", W(dir) + L"\\outside") == ERROR_SUCCESS)
                        swaps++;
                    RemoveDirectoryW(L"game0001");
                }
                MoveFileExW(L"held", L"game0001", 0);
                tries++;
            }
        });
        while (tries == before_round)
            std::this_thread::yield();
        if (DOS_CHDIR("game0001") == 0) {
            FIND_RECORD rec;
            for (int r = DOS_FINDFIRST("*.*", DOS_FILES, &rec); r == 0; r = DOS_FINDNEXT(&rec))
                DOS_DELETE(rec.NAME.c_str());
            DOS_CHDIR("..");
            DOS_RMDIR("game0001");
        }
        stop = true;
        swapper.join();
        for (const char *n : {"canary", "s1", "s2"})
            ASSERT_TRUE(PRESENT(std::string("outside\\") + n)) << "round " << round << ": " << n;
        REMOVE_ALL(dir + "\\game0001");
        REMOVE_ALL(dir + "\\held");
    }
    printf("%d rounds, %ld tries, %ld swaps\n", ROUNDS, tries.load(), swaps.load());
    EXPECT_GT(swaps, 0) << "no junction was ever made in its place";
}

// 2005 was under the old United States rules (summer time from April), 2010 under the new
// (from March): a date is read in its own year's rules, not today's.
TEST_F(Layer, DatesFollowTheZoneRulesOfTheirYear) {
    DYNAMIC_TIME_ZONE_INFORMATION zone;
    GetDynamicTimeZoneInformation(&zone);
    if (wcscmp(zone.TimeZoneKeyName, L"Eastern Standard Time") != 0)
        GTEST_SKIP() << "the zone is not US Eastern (under wine: TZ=America/New_York)";
    const struct {
        time_t utc;
        unsigned hour;
    } cases[] = {
        {1112270400, 7}, // 2005-03-31 12:00 UTC: 07:00 EST
        {1270036800, 8}, // 2010-03-31 12:00 UTC: 08:00 EDT
        {1120478400, 8}, // 2005-07-04 12:00 UTC: 08:00 EDT
    };
    for (const auto &c : cases) {
        uint16_t t, d;
        DOS_PACK_TIME(c.utc, &t, &d);
        EXPECT_EQ(t >> 11, c.hour) << c.utc;
        time_t back = 0;
        ASSERT_EQ(DOS_UNPACK_TIME(t, d, &back), 0);
        EXPECT_EQ(back, c.utc);
    }
}

bool UNDER_WINE() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(Layer, SettingTheDateChangesTheLastWriteTimeOnly) {
    WRITE("kva.exe", "program");
    auto TIMES = [](FILETIME *created, FILETIME *accessed) {
        HANDLE raw = CreateFileW(L"kva.exe", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        ASSERT_TRUE(GetFileTime(raw, created, accessed, nullptr));
        CloseHandle(raw);
    };
    FILETIME c1, a1, c2, a2;
    TIMES(&c1, &a1);
    int h = DOS_OPEN("KVA.EXE", DOS_READ_WRITE);
    ASSERT_GE(h, 0);
    const uint16_t TIME = 12 << 11 | 30 << 5 | 29, DATE = 14 << 9 | 7 << 5 | 4;
    ASSERT_EQ(DOS_SETFTIME(h, TIME, DATE), 0);
    EXPECT_NE(DOS_SETFTIME(h, 24 << 11, DATE), 0);
    uint16_t t = 0, d = 0;
    ASSERT_EQ(DOS_GETFTIME(h, &t, &d), 0);
    EXPECT_EQ(t, TIME);
    EXPECT_EQ(d, DATE);
    DOS_CLOSE(h);
    TIMES(&c2, &a2);
    // Wine keeps neither: it moves the access time with the write time, and makes the
    // creation time of the POSIX change time, which any change moves.
    if (UNDER_WINE())
        GTEST_SKIP() << "wine moves the creation and access times with the last-write time";
    EXPECT_EQ(CompareFileTime(&a2, &a1), 0);
    EXPECT_EQ(CompareFileTime(&c2, &c1), 0);
}

// A write dates the file anew: setting the date it had when opened must then set it again.
TEST_F(Layer, SettingTheDateAWriteHasMovedSetsItAgain) {
    WRITE("kva.exe", "program");
    const uint16_t TIME = 12 << 11 | 30 << 5 | 29, DATE = 14 << 9 | 7 << 5 | 4;
    int h = DOS_OPEN("KVA.EXE", DOS_READ_WRITE);
    ASSERT_GE(h, 0);
    ASSERT_EQ(DOS_SETFTIME(h, TIME, DATE), 0);
    DOS_CLOSE(h);
    h = DOS_OPEN("KVA.EXE", DOS_READ_WRITE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(DOS_WRITE(h, "P", 1), 1);
    EXPECT_EQ(DOS_SETFTIME(h, TIME, DATE), 0);
    DOS_CLOSE(h);
    h = DOS_OPEN("KVA.EXE", DOS_READ_ONLY);
    ASSERT_GE(h, 0);
    uint16_t t = 0, d = 0;
    EXPECT_EQ(DOS_GETFTIME(h, &t, &d), 0);
    DOS_CLOSE(h);
    EXPECT_EQ(t, TIME);
    EXPECT_EQ(d, DATE);
}

// Under wine a POSIX name may hold what a Windows name cannot (":", "?"): the search lists it,
// nothing reaches it, and so it stands, for every call that asks. A name that is not there
// is still absent.
TEST_F(Layer, AListedEntryNoNameReachesStandsAndIsNotGone) {
    if (!UNDER_WINE())
        GTEST_SKIP() << "only wine shows names that hold \":\" (on Windows it names a stream)";
    // Wine makes a POSIX file of this name, not a stream.
    HANDLE made = CreateFileW(L"game.a:b", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    ASSERT_EQ(FOUND("game.*", DOS_FILES), "game.a:b:20 ");
    const char *name = "game.a:b";
    uint8_t attrib = 0;
    EXPECT_NE(DOS_MAKE_WRITABLE(name), 0);
    EXPECT_NE(DOS_DELETE(name), 0);
    EXPECT_NE(DOS_EXTENDED_ERROR(), DOS_E_NOT_FOUND);
    EXPECT_TRUE(DOS_EXISTS(name));
    EXPECT_TRUE(DOS_EXISTS("GAME.A:B")) << "case ignored, as for every name";
    EXPECT_NE(DOS_GETATTR(name, &attrib), 0);
    EXPECT_NE(DOS_RMDIR(name), 0);
    EXPECT_EQ(FOUND("game.*", DOS_FILES), "game.a:b:20 ") << "still there";
    EXPECT_FALSE(DOS_EXISTS("game.c:d"));
    EXPECT_EQ(DOS_DELETE("game.c:d"), -1);
    EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_NOT_FOUND);
    EXPECT_EQ(DOS_OPEN(name, DOS_READ_ONLY), -1) << "a stream to Windows: never opened";
}

// Entered one level at a time, a directory may lie deeper than the 260 characters that a
// path may otherwise have.
TEST_F(Layer, DirectoriesDeeperThanAPathMayBe) {
    std::wstring path = L"\\\\?\\" + W(dir);
    const std::string level(100, 'd');
    for (int i = 0; i < 4; i++) {
        path += L"\\" + W(level);
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << i;
    }
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(DOS_CHDIR(level.c_str()), 0) << i;
    EXPECT_GT(strlen(DOS_GETCWD()), 400u);
    int h = DOS_CREATE("game.sav");
    ASSERT_GE(h, 0);
    DOS_CLOSE(h);
    FIND_RECORD rec;
    ASSERT_EQ(DOS_FINDFIRST("*.SAV", DOS_FILES_AND_DIRS, &rec), 0);
    EXPECT_EQ(rec.NAME, "game.sav");
    EXPECT_EQ(DOS_DELETE("game.sav"), 0);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(DOS_CHDIR(".."), 0);
    EXPECT_EQ(DOS_RMDIR(level.c_str()), -1); // not empty
    for (int i = 4; i > 0; i--) {
        std::wstring p = L"\\\\?\\" + W(dir);
        for (int k = 0; k < i; k++)
            p += L"\\" + W(level);
        EXPECT_TRUE(RemoveDirectoryW(p.c_str())) << i;
    }
}

// The reasons are the system's own, in the user's language, as FormatMessageW has them: UTF-8,
// with neither the line end nor the closing period, so that they end "program: entry: reason";
// and asking leaves the error as it was.
TEST_F(Layer, ReasonsInTheSystemsOwnWords) {
    for (DWORD error : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED},
                        DWORD{ERROR_DISK_FULL}, DWORD{ERROR_SHARING_VIOLATION}}) {
        wchar_t words[512];
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, words, 512, nullptr);
        ASSERT_GT(n, 0u) << error;
        while (n > 0 && (words[n - 1] == L'\r' || words[n - 1] == L'\n' || words[n - 1] == L' ' ||
                         words[n - 1] == L'.'))
            n--;
        char expected[1024];
        int length = WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(n), expected,
                                         sizeof expected - 1, nullptr, nullptr);
        expected[length > 0 ? length : 0] = '\0';
        SetLastError(error);
        EXPECT_STREQ(DOS_ERROR_TEXT(), expected) << error;
        EXPECT_EQ(GetLastError(), error);
    }
    // As a failed call leaves it.
    EXPECT_EQ(DOS_OPEN("none.dat", DOS_READ_ONLY), -1);
    std::string said = DOS_ERROR_TEXT();
    EXPECT_NE(said, "No such file or directory");
    EXPECT_FALSE(said.empty());
    EXPECT_NE(said.back(), '.');
}

// The unix name wine gives a Windows one (wine only): "" when there is none.
std::string UNIX_NAME(const std::wstring &name) {
    typedef char *(CDECL * TO_UNIX)(LPCWSTR);
    auto to_unix = reinterpret_cast<TO_UNIX>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char *unix_name = to_unix != nullptr ? to_unix(name.c_str()) : nullptr;
    std::string result = unix_name != nullptr ? unix_name : "";
    if (unix_name != nullptr)
        HeapFree(GetProcessHeap(), 0, unix_name);
    return result;
}

// An entry goes whole to the Recycle Bin, by its name on disk; under wine that is the
// desktop's trash, here in the test's own XDG_DATA_HOME, where it is looked for.
TEST_F(Layer, AFileAndADirectoryGoWholeToTheRecycleBin) {
    std::string trash;
    if (UNDER_WINE()) {
        CreateDirectoryW(L"data", nullptr);
        std::string data = UNIX_NAME(W(dir) + L"\\data");
        ASSERT_FALSE(data.empty());
        SetEnvironmentVariableA("XDG_DATA_HOME", data.c_str());
        _putenv_s("XDG_DATA_HOME", data.c_str());
        trash = dir + "\\data\\Trash\\files\\";
    }
    CreateDirectoryW(L"work", nullptr);
    ASSERT_EQ(DOS_CHDIR("work"), 0);
    WRITE(dir + "\\work\\GAME.SAV", "saved");
    CreateDirectoryW(W(dir + "\\work\\GAME0001").c_str(), nullptr);
    CreateDirectoryW(W(dir + "\\work\\GAME0001\\SUB").c_str(), nullptr);
    WRITE(dir + "\\work\\GAME0001\\A.DAT", "a");
    WRITE(dir + "\\work\\GAME0001\\SUB\\B.DAT", "b");
    WRITE(dir + "\\work\\RO.SAV", "read-only");
    SetFileAttributesW(W(dir + "\\work\\RO.SAV").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(DOS_TRASH("game.sav"), 0) << DOS_ERROR_TEXT();
    EXPECT_EQ(DOS_TRASH("game0001"), 0) << DOS_ERROR_TEXT();
    EXPECT_EQ(DOS_TRASH("ro.sav"), 0) << DOS_ERROR_TEXT() << " (goes as it is)";
    EXPECT_FALSE(PRESENT(dir + "\\work\\GAME.SAV"));
    EXPECT_FALSE(PRESENT(dir + "\\work\\GAME0001"));
    EXPECT_EQ(DOS_TRASH("MISSING"), -1);
    EXPECT_EQ(DOS_EXTENDED_ERROR(), DOS_E_NOT_FOUND);
    EXPECT_EQ(DOS_TRASH("a\\b"), -1);
    // Nothing left behind: no second name of what went.
    EXPECT_EQ(FOUND("*.*", DOS_FILES_AND_DIRS), "");
    DOS_CHDIR("..");
    if (!trash.empty()) {
        std::ifstream saved(trash + "GAME.SAV"), a(trash + "GAME0001\\A.DAT"),
            b(trash + "GAME0001\\SUB\\B.DAT");
        std::string s, sa, sb;
        saved >> s;
        a >> sa;
        b >> sb;
        EXPECT_EQ(s + sa + sb, "savedab") << "by the names on disk, under " << trash;
        DWORD ro = GetFileAttributesW(W(trash + "RO.SAV").c_str());
        EXPECT_TRUE(ro != INVALID_FILE_ATTRIBUTES && (ro & FILE_ATTRIBUTE_READONLY) != 0);
        SetFileAttributesW(W(trash + "RO.SAV").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// Ctrl-C while an entry goes to the Recycle Bin waits until it is there, then ends the
// program with Ctrl-C's status before anything more is done.
TEST_F(Layer, AnInterruptWaitsUntilTheEntryIsInTheRecycleBin) {
    if (UNDER_WINE()) {
        CreateDirectoryW(L"data", nullptr);
        std::string data = UNIX_NAME(W(dir) + L"\\data");
        ASSERT_FALSE(data.empty());
        SetEnvironmentVariableA("XDG_DATA_HOME", data.c_str());
    }
    WRITE(dir + "\\GAME.SAV", "saved");
    WRITE(dir + "\\OTHER.SAV", "other");
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring tool(self, n);
    tool = tool.substr(0, tool.find_last_of(L'\\') + 1) + L"dos-trash_seam.exe";
    std::wstring line = L"\"" + tool + L"\" GAME.SAV OTHER.SAV";
    SetEnvironmentVariableA("DOS_FAULTS", "interrupt:GAME.SAV");
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    BOOL started = CreateProcessW(tool.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &si, &pi);
    SetEnvironmentVariableA("DOS_FAULTS", nullptr);
    ASSERT_TRUE(started) << GetLastError();
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(status, 0xC000013Au);
    EXPECT_FALSE(PRESENT(dir + "\\GAME.SAV")) << "the move under way was finished";
    EXPECT_TRUE(PRESENT(dir + "\\OTHER.SAV")) << "nothing more was done";
    EXPECT_EQ(FOUND("~*", DOS_FILES_AND_DIRS), "") << "no second name left behind";
    if (UNDER_WINE()) {
        std::ifstream saved(dir + "\\data\\Trash\\files\\GAME.SAV");
        std::string s;
        saved >> s;
        EXPECT_EQ(s, "saved");
    }
}

} // namespace
