// The programs on Windows as their users meet them, run from here (the test builds with
// faults beside the programs): the console, through faults that take a pipe for a console
// ("console:N", "alone:console") — UTF-16 on a console and bytes elsewhere, Ctrl-C ending the
// program with nothing more deleted, Ctrl-Z then Enter as the end of input, the wait for a
// key in a window made for the program alone — and FILEVET's repairs: the read-only attribute
// kept, and Ctrl-C leaving nothing behind.
#include "internal.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>

namespace {

const DWORD CTRL_C_STATUS = 0xC000013A; // STATUS_CONTROL_C_EXIT

std::wstring BESIDE_TESTS(const wchar_t *program) {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + program;
}

std::string READ_ALL(const std::wstring &path) {
    std::string bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return bytes;
    char buf[4096];
    DWORD got;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        bytes.append(buf, got);
    CloseHandle(h);
    return bytes;
}

std::string UTF16(const std::wstring &w) {
    return std::string(reinterpret_cast<const char *>(w.data()), w.size() * sizeof(wchar_t));
}

std::string UTF8(const std::wstring &w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr,
                        nullptr);
    return s;
}

bool PRESENT(const std::wstring &path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WRITE(const std::wstring &path, const std::string &bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

void TOUCH(const std::wstring &path) {
    WRITE(path, "");
}

void REMOVE_ALL(const std::wstring &path) {
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = d.cFileName;
            if (n != L"." && n != L"..")
                REMOVE_ALL(path + L"\\" + n);
        } while (FindNextFileW(h, &d));
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

// A program of the test build run in a directory whose name is beyond ASCII, with the faults
// given, standard input from a pipe and standard output and error into files.
class Console : public ::testing::Test {
  protected:
    std::wstring dir, out, err;
    HANDLE process = nullptr, input = nullptr;

    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        dir = std::wstring(temp) + L"kva console \u0416\u00e9 " +
              std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
        out = dir + L".out";
        err = dir + L".err";
    }
    void TearDown() override {
        if (input != nullptr)
            CloseHandle(input);
        if (process != nullptr) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
        REMOVE_ALL(dir);
        DeleteFileW(out.c_str());
        DeleteFileW(err.c_str());
    }
    // Started in where (else dir) with the arguments; typed is written to its standard input,
    // which stays open when keep_open.
    void START(const wchar_t *program, const char *faults, const std::string &typed,
               bool keep_open = false, const std::wstring &args = L"",
               const std::wstring &where = L"") {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE read_end, write_end;
        ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
        SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
        HANDLE o = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE e = CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = read_end;
        si.hStdOutput = o;
        si.hStdError = e;
        std::wstring command = L"\"" + BESIDE_TESTS(program) + L"\" " + args;
        std::wstring setting(faults, faults + strlen(faults));
        SetEnvironmentVariableW(L"DOS_FAULTS", setting.c_str());
        PROCESS_INFORMATION pi;
        BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      where.empty() ? dir.c_str() : where.c_str(), &si, &pi);
        SetEnvironmentVariableW(L"DOS_FAULTS", nullptr);
        CloseHandle(read_end);
        CloseHandle(o);
        CloseHandle(e);
        ASSERT_TRUE(started);
        CloseHandle(pi.hThread);
        process = pi.hProcess;
        DWORD written;
        WriteFile(write_end, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr);
        if (keep_open)
            input = write_end;
        else
            CloseHandle(write_end);
    }
    DWORD FINISH() {
        if (input != nullptr) {
            CloseHandle(input);
            input = nullptr;
        }
        EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
        DWORD status = 0;
        GetExitCodeProcess(process, &status);
        CloseHandle(process);
        process = nullptr;
        return status;
    }
    DWORD RUN(const wchar_t *program, const char *faults, const std::string &typed,
              const std::wstring &args = L"", const std::wstring &where = L"") {
        START(program, faults, typed, false, args, where);
        return FINISH();
    }
};

TEST_F(Console, AConsoleIsWrittenInUtf16APipeOrAFileInBytes) {
    const std::wstring line = L"in " + dir + L" directory.";
    const struct {
        const char *faults;
        bool utf16; // standard output in UTF-16, as the console takes it
    } cases[] = {
        {"", false},         {"console:0", false},          {"console:2", false},
        {"console:1", true}, {"console:1,console:2", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RUN(L"savehunt_seam.exe", c.faults, ""), 0u) << c.faults;
        std::string got = READ_ALL(out);
        std::string want = c.utf16 ? UTF16(line) : UTF8(line);
        EXPECT_NE(got.find(want), std::string::npos) << c.faults << ": " << got;
        if (c.utf16) {
            EXPECT_EQ(got.find(UTF8(line)), std::string::npos) << c.faults;
        }
    }
    // A failure on standard error, to a console, in UTF-16 too.
    EXPECT_EQ(RUN(L"filevet_seam.exe", "console:2", ""), 2u);
    std::string said = READ_ALL(err);
    EXPECT_NE(said.find(UTF16(L"filevet: ")), std::string::npos) << said;
}

// The typed answer from a console: y is yes; Ctrl-Z then Enter is the end of input and a
// no, as Ctrl-D on POSIX; Ctrl-C ends the program with Ctrl-C's status and deletes nothing.
TEST_F(Console, TheAnswerTypedAtTheConsole) {
    const struct {
        const wchar_t *typed;
        DWORD status;
        bool deleted;
    } cases[] = {
        {L"y\r\n", 0, true},
        {L"n\r\n", 0, false},
        {L"\u00fd\r\n", 0, false},
        {L"\x1a\r\n", 0, false},
        {L"\x1ay\r\n", 0, false},
        {L"\x03", CTRL_C_STATUS, false},
        {L"\x03y\r\n", CTRL_C_STATUS, false},
    };
    for (const auto &c : cases) {
        TOUCH(dir + L"\\game.sav");
        TOUCH(dir + L"\\game.001");
        EXPECT_EQ(RUN(L"savehunt_seam.exe", "console:0", UTF16(c.typed)), c.status)
            << UTF8(c.typed);
        EXPECT_EQ(!PRESENT(dir + L"\\game.001"), c.deleted) << UTF8(c.typed);
        if (c.status == 0) {
            EXPECT_NE(READ_ALL(out).find("(y/n)?\r\r\n"), std::string::npos) << UTF8(c.typed);
        }
    }
}

// Started from Explorer the program's console is its alone: the window stays until a key is
// pressed. From cmd or into a pipe it never waits.
TEST_F(Console, AWindowMadeForTheProgramStaysUntilAKey) {
    const std::string prompt = UTF16(L"Press any key to close this window.");
    const struct {
        const char *faults;
        bool waits;
    } cases[] = {
        {"console:0,console:1", false},
        {"alone:console", false},
        {"alone:console,console:0", false},
        {"alone:console,console:1", false},
        {"alone:console,console:0,console:1", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RUN(L"savehunt_seam.exe", c.faults, ""), 0u) << c.faults;
        std::string got = READ_ALL(out);
        EXPECT_EQ(got.size() >= prompt.size() &&
                      got.compare(got.size() - prompt.size(), prompt.size(), prompt) == 0,
                  c.waits)
            << c.faults << ": " << got;
    }
    // The program is still there after the prompt, until the key comes.
    START(L"savehunt_seam.exe", "alone:console,console:0,console:1", "", true);
    for (int i = 0; i < 200 && READ_ALL(out).find(prompt) == std::string::npos; i++)
        Sleep(50);
    ASSERT_NE(READ_ALL(out).find(prompt), std::string::npos);
    EXPECT_EQ(WaitForSingleObject(process, 500), static_cast<DWORD>(WAIT_TIMEOUT));
    DWORD written;
    WriteFile(input, L"x", 2, &written, nullptr);
    EXPECT_EQ(FINISH(), 0u);
}

// An installation in inst with its FILEVET.DAT, made by the programs, and good copies of its
// files in cd; then the installation's KVA.EXE damaged, read-only.
class Repair : public Console {
  protected:
    std::wstring inst, cd;
    const std::string GOOD = std::string(70000, 'k') + "good",
                      BAD = std::string(70000, 'k') + "b4d!";
    void SetUp() override {
        Console::SetUp();
        inst = dir + L"\\inst";
        cd = dir + L"\\cd";
        for (const std::wstring &d : {inst, inst + L"\\data", cd, cd + L"\\DATA"})
            ASSERT_TRUE(CreateDirectoryW(d.c_str(), nullptr));
        WRITE(inst + L"\\kva.exe", GOOD);
        WRITE(inst + L"\\data\\teams.dat", "teams");
        WRITE(inst + L"\\names.txt", "KVA.EXE\r\nDATA\\TEAMS.DAT\r\n");
        ASSERT_EQ(RUN(L"filevet-mklst.exe", "", "", L"-o FILEVET.LST names.txt", inst), 0u);
        ASSERT_EQ(RUN(L"filevet.exe", "", "", L"-57", inst), 0u);
        ASSERT_TRUE(PRESENT(inst + L"\\FILEVET.DAT"));
        ASSERT_TRUE(CopyFileW((inst + L"\\kva.exe").c_str(), (cd + L"\\KVA.EXE").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((inst + L"\\data\\teams.dat").c_str(),
                              (cd + L"\\DATA\\TEAMS.DAT").c_str(), FALSE));
        WRITE(inst + L"\\kva.exe", BAD);
        ASSERT_TRUE(SetFileAttributesW((inst + L"\\kva.exe").c_str(), FILE_ATTRIBUTE_READONLY));
    }
    // Every temporary file the repairs may have left in the installation.
    bool TEMPORARY_LEFT() {
        for (const wchar_t *in : {L"\\FILEVET.$00", L"\\data\\FILEVET.$00", L"\\DATA\\FILEVET.$00"})
            if (PRESENT(inst + in))
                return true;
        return false;
    }
};

TEST_F(Repair, AReadOnlyFileIsRepairedAndStaysReadOnly) {
    ASSERT_EQ(RUN(L"filevet.exe", "", "", L"--repair-from \"" + cd + L"\"", inst), 0u)
        << READ_ALL(out) << READ_ALL(err);
    EXPECT_EQ(READ_ALL(inst + L"\\kva.exe"), GOOD);
    DWORD a = GetFileAttributesW((inst + L"\\kva.exe").c_str());
    EXPECT_NE(a & FILE_ATTRIBUTE_READONLY, 0u) << a;
    EXPECT_FALSE(TEMPORARY_LEFT());
    // The media's own path names the same directory relative to the current one as well.
    WRITE(inst + L"\\data\\teams.dat", "damaged");
    ASSERT_EQ(RUN(L"filevet.exe", "", "", L"--repair-from ..\\cd", inst), 0u) << READ_ALL(err);
    EXPECT_EQ(READ_ALL(inst + L"\\data\\teams.dat"), "teams");
}

// The file's last-write time as DOS words (time, then date), read through a handle that
// lets every other in.
std::pair<WORD, WORD> DOS_DATE(const std::wstring &path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    FILETIME written = {}, local = {};
    WORD date = 0, time = 0;
    if (h != INVALID_HANDLE_VALUE && GetFileTime(h, nullptr, nullptr, &written) &&
        FileTimeToLocalFileTime(&written, &local))
        FileTimeToDosDateTime(&local, &date, &time);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return {time, date};
}

void SET_DATE(const std::wstring &path, WORD year) {
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SYSTEMTIME when = {};
    when.wYear = year;
    when.wMonth = 3;
    when.wDay = 9;
    when.wHour = 12;
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&when, &ft));
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
}

// A file in use, held by another that lets others only read it (as a running program is
// held), is checked through a handle for reading: OK, its date restored, nothing said, in a
// check and in a repair run alike. One held letting nobody in cannot be read: not found, with
// the system's reason, and the rest checked.
TEST_F(Repair, AFileInUseIsCheckedAndDated) {
    const std::wstring kva = inst + L"\\kva.exe";
    SetFileAttributesW(kva.c_str(), FILE_ATTRIBUTE_NORMAL);
    WRITE(kva, GOOD);
    ASSERT_EQ(RUN(L"filevet.exe", "", "", L"", inst), 0u) << READ_ALL(out) << READ_ALL(err);
    const std::pair<WORD, WORD> recorded = DOS_DATE(kva);
    const struct {
        const wchar_t *args;
        DWORD share; // the holder's
        bool read;
    } cases[] = {
        {L"", FILE_SHARE_READ, true},
        {L"--repair-from \"..\\cd\"", FILE_SHARE_READ, true},
        {L"", FILE_SHARE_READ | FILE_SHARE_DELETE, true},
        {L"", 0, false},
        {L"--repair-from \"..\\cd\"", 0, false},
    };
    for (const auto &c : cases) {
        const std::string what = UTF8(c.args) + " share " + std::to_string(c.share);
        SET_DATE(kva, 2001);
        ASSERT_NE(DOS_DATE(kva), recorded);
        HANDLE holder = CreateFileW(kva.c_str(), GENERIC_READ | GENERIC_WRITE, c.share, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE) << what;
        DWORD status = RUN(L"filevet.exe", "", "", c.args, inst);
        CloseHandle(holder);
        const std::string said = READ_ALL(out), why = READ_ALL(err);
        EXPECT_NE(said.find(c.read ? "     KVA.EXE ...OK" : "     KVA.EXE NOT FOUND!!!"),
                  std::string::npos)
            << what << ": " << said;
        EXPECT_NE(said.find("DATA\\TEAMS.DAT .OK"), std::string::npos) << what << ": " << said;
        EXPECT_EQ(READ_ALL(kva), GOOD) << what;
        if (c.read) {
            EXPECT_EQ(status, 0u) << what << ": " << said << why;
            EXPECT_EQ(why, "") << what;
            EXPECT_EQ(DOS_DATE(kva), recorded) << what;
        } else {
            EXPECT_EQ(status, 1u) << what << ": " << said << why;
            EXPECT_NE(DOS_DATE(kva), recorded) << what;
            SetLastError(ERROR_SHARING_VIOLATION);
            const std::string reason = DOS_ERROR_TEXT();
            EXPECT_NE(why.find("filevet: KVA.EXE: " + reason + "\r\n"), std::string::npos)
                << what << ": " << why;
        }
        EXPECT_FALSE(TEMPORARY_LEFT()) << what;
    }
}

// A program running while it is checked: OK, and dated as any other file.
TEST_F(Console, ARunningProgramIsCheckedAndDated) {
    const std::wstring run = dir + L"\\RUN.EXE";
    ASSERT_TRUE(CopyFileW(BESIDE_TESTS(L"savehunt.exe").c_str(), run.c_str(), FALSE));
    WRITE(dir + L"\\names.txt", "RUN.EXE\r\n");
    ASSERT_EQ(RUN(L"filevet-mklst.exe", "", "", L"-o FILEVET.LST names.txt"), 0u);
    ASSERT_EQ(RUN(L"filevet.exe", "", "", L"-57"), 0u);
    const std::pair<WORD, WORD> recorded = DOS_DATE(run);
    SET_DATE(run, 2001);
    // It waits at its question for an answer that comes once the check is done.
    TOUCH(dir + L"\\game.sav");
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = read_end;
    // Its output somewhere: a program whose question cannot be written ends.
    const std::wstring asked = dir + L".run";
    HANDLE o = CreateFileW(asked.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, 0, nullptr);
    si.hStdOutput = o;
    si.hStdError = o;
    std::wstring command = L"\"" + run + L"\"";
    PROCESS_INFORMATION running;
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                               dir.c_str(), &si, &running));
    CloseHandle(read_end);
    CloseHandle(o);
    CloseHandle(running.hThread);
    // Running, it may not be written: the system says so.
    HANDLE writer = CreateFileW(run.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD refused = GetLastError();
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(refused, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    DWORD status = RUN(L"filevet.exe", "", "");
    const std::string said = READ_ALL(out), why = READ_ALL(err);
    EXPECT_EQ(WaitForSingleObject(running.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "it ended before the check: " << READ_ALL(asked);
    DWORD written;
    WriteFile(write_end, "n\r\n", 3, &written, nullptr);
    CloseHandle(write_end);
    EXPECT_EQ(WaitForSingleObject(running.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(running.hProcess);
    EXPECT_NE(READ_ALL(asked).find("(y/n)?"), std::string::npos);
    DeleteFileW(asked.c_str());
    EXPECT_EQ(status, 0u) << said << why;
    EXPECT_NE(said.find("OK\r\n"), std::string::npos) << said;
    EXPECT_EQ(why, "");
    EXPECT_EQ(DOS_DATE(run), recorded);
}

// cmd's "D:\KVA CD\" reaches the program as D:\KVA CD": read as the directory it names, and
// said, with how to write it.
TEST_F(Repair, ADirectoryEndingInAStrayQuote) {
    ASSERT_EQ(RUN(L"filevet.exe", "", "", L"--repair-from \"" + cd + L"\\\"", inst), 0u)
        << READ_ALL(out) << READ_ALL(err);
    EXPECT_EQ(READ_ALL(inst + L"\\kva.exe"), GOOD);
    const std::string said = "filevet: " + UTF8(cd) + "\": read as " + UTF8(cd) +
                             "\\ (in cmd a \\ before the closing quote keeps the quote: write \"" +
                             UTF8(cd) + "\")\r\n";
    EXPECT_EQ(READ_ALL(err).substr(0, said.size()), said) << READ_ALL(err);
}

// Names in the ANSI code page, not UTF-8, as cmd's dir gives them into a pipe unless told
// otherwise: refused at the line where they stop being UTF-8, and no list written.
TEST_F(Console, ANamesFileThatIsNotUtf8IsRefused) {
    WRITE(dir + L"\\names.txt", "KVA.EXE\r\nCAF\xC9.DAT\r\nB.DAT\r\n");
    EXPECT_EQ(RUN(L"filevet-mklst.exe", "", "", L"-o FILEVET.LST names.txt"), 1u);
    EXPECT_EQ(READ_ALL(err), "filevet-mklst: names.txt:2: not UTF-8, as names must be here (in "
                             "cmd, \"chcp 65001\" before the listing)\r\n");
    EXPECT_FALSE(PRESENT(dir + L"\\FILEVET.LST"));
    WRITE(dir + L"\\names.txt", "KVA.EXE\r\nCAF\xC3\x89.DAT\r\n");
    EXPECT_EQ(RUN(L"filevet-mklst.exe", "", "", L"-o FILEVET.LST names.txt"), 0u) << READ_ALL(err);
}

// Ctrl-C as the copy is about to be put in place: the old file stays, and neither the
// temporary file nor a directory made for it is left.
TEST_F(Repair, CtrlCLeavesNothingBehind) {
    const std::wstring args = L"--repair-from \"" + cd + L"\"";
    EXPECT_EQ(RUN(L"filevet_seam.exe", "interrupt:FILEVET.$00", "", args, inst), CTRL_C_STATUS);
    EXPECT_EQ(READ_ALL(inst + L"\\kva.exe"), BAD);
    EXPECT_FALSE(TEMPORARY_LEFT());
    SetFileAttributesW((inst + L"\\kva.exe").c_str(), FILE_ATTRIBUTE_NORMAL);
    WRITE(inst + L"\\kva.exe", GOOD);
    REMOVE_ALL(inst + L"\\data");
    EXPECT_EQ(RUN(L"filevet_seam.exe", "interrupt:FILEVET.$00", "", args, inst), CTRL_C_STATUS);
    EXPECT_FALSE(PRESENT(inst + L"\\data")) << "the directory made for the copy is left";
    EXPECT_FALSE(PRESENT(inst + L"\\DATA"));
    EXPECT_FALSE(TEMPORARY_LEFT());
}

// Into a pipe the check's output goes in blocks of 512 bytes: a "|" written past the console's
// buffer at each read of a marked file lands where a block ended.
TEST_F(Console, IntoAPipeTheOutputGoesIn512ByteBlocks) {
    std::string names;
    for (int i = 0; i < 60; i++) {
        std::wstring n = L"F" + std::to_wstring(100 + i) + L".DAT";
        TOUCH(dir + L"\\" + n);
        names += "F" + std::to_string(100 + i) + ".DAT\r\n";
    }
    WRITE(dir + L"\\names.txt", names);
    ASSERT_EQ(RUN(L"filevet-mklst.exe", "", "", L"-o FILEVET.LST names.txt"), 0u);
    ASSERT_EQ(RUN(L"filevet.exe", "", "", L"-57"), 0u);
    ASSERT_EQ(RUN(L"filevet_seam.exe", "mark:F150.DAT", ""), 0u);
    std::string got = READ_ALL(out);
    size_t mark = got.find('|');
    ASSERT_NE(mark, std::string::npos) << got;
    EXPECT_GT(mark, 0u);
    EXPECT_EQ(mark % 512, 0u) << got.substr(0, mark);
    EXPECT_NE(got.find("F150.DAT"), std::string::npos);
}

TEST(ConsoleText, ACharacterCutAtTheEndWaitsForTheNextWrite) {
    const struct {
        const char *bytes;
        size_t whole;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"ab\xc3", 2},
        {"ab\xc3\xa9", 4},
        {"\xd0", 0},
        {"a\xe2\x82", 1},
        {"a\xe2\x82\xac", 4},
        {"a\xf0\x9f\x98", 1},
        {"a\xf0\x9f\x98\x80", 5},
        {"a\x80", 2},            // no UTF-8: written, as U+FFFD
        {"a\xff", 2},            // the same
        {"\x80\x80\x80\x80", 4}, // the same
    };
    for (const auto &c : cases)
        EXPECT_EQ(WHOLE_UTF8(c.bytes, strlen(c.bytes)), c.whole) << c.bytes;
}

} // namespace
