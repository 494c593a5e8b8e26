// The console on Windows as its users meet it, through the test builds of the programs (the
// faults take a pipe for a console: "console:N", "alone:console"): UTF-16 on a console and
// bytes elsewhere, Ctrl-C ending the program with nothing more deleted, Ctrl-Z then Enter as
// the end of input, and the wait for a key in a window made for the program alone.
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

void TOUCH(const std::wstring &path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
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
        for (const wchar_t *name : {L"\\game.sav", L"\\game0001\\x", L"\\game.001"})
            DeleteFileW((dir + name).c_str());
        RemoveDirectoryW((dir + L"\\game0001").c_str());
        RemoveDirectoryW(dir.c_str());
        DeleteFileW(out.c_str());
        DeleteFileW(err.c_str());
    }
    // Started; input is written to its standard input, which stays open when keep_open.
    void START(const wchar_t *program, const char *faults, const std::string &typed,
               bool keep_open = false) {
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
        std::wstring command = L"\"" + BESIDE_TESTS(program) + L"\"";
        std::wstring setting(faults, faults + strlen(faults));
        SetEnvironmentVariableW(L"DOS_FAULTS", setting.c_str());
        PROCESS_INFORMATION pi;
        BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      dir.c_str(), &si, &pi);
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
    DWORD RUN(const wchar_t *program, const char *faults, const std::string &typed) {
        START(program, faults, typed);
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
