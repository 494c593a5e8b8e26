#include "harness.h"
#include "internal.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

SCRATCH::SCRATCH() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kva-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = buf.data();
    chmod(path.c_str(), 0755);
}

SCRATCH::~SCRATCH() {
    std::error_code ec;
    // Read-only directories left by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink() && it->is_directory())
            chmod(it->path().c_str(), 0755);
    fs::remove_all(path, ec);
}

void WRITE_FILE(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string READ_FILE(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return "<absent>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool EXISTS(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool ENTER(const std::string &dir) {
    if (chdir(dir.c_str()) != 0)
        return false;
    FORGET_LOOKUPS();
    return true;
}

void MAKE_DIRS(const std::string &path) {
    fs::create_directories(path);
}

std::string PATTERN_BYTES(size_t length, uint32_t seed) {
    std::string s(length, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

namespace {
RESULT RUN_ANY(const CONDITIONS &when, const std::string &program,
               const std::vector<std::string> &args, const std::string &dir,
               const std::string &input, const std::vector<std::string> &env, int as_user);
}

RESULT RUN(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
           const std::string &input, const std::vector<std::string> &env, int as_user) {
    return RUN_ANY(CONDITIONS(), program, args, dir, input, env, as_user);
}

RESULT RUN_UNDER(const CONDITIONS &when, const std::string &program,
                 const std::vector<std::string> &args, const std::string &dir,
                 const std::vector<std::string> &env) {
    return RUN_ANY(when, program, args, dir, "", env, -1);
}

namespace {
RESULT RUN_ANY(const CONDITIONS &when, const std::string &program,
               const std::vector<std::string> &args, const std::string &dir,
               const std::string &input, const std::vector<std::string> &env, int as_user) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        if (when.output == CONDITIONS::CLOSED) {
            close(1);
            close(2);
        } else if (when.output == CONDITIONS::BROKEN_PIPE) {
            int broken[2];
            if (pipe(broken) != 0)
                _exit(124);
            close(broken[0]);
            dup2(broken[1], 1);
            close(broken[1]);
        }
        if (when.file_size_limit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(when.file_size_limit),
                                   static_cast<rlim_t>(when.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        if (as_user != -1 &&
            (setgid(static_cast<gid_t>(as_user)) != 0 || setuid(static_cast<uid_t>(as_user)) != 0))
            _exit(125);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    // The input is small: it fits the pipe, so writing it all first cannot dead-lock.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);
    RESULT r;
    char buf[65536];
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        r.out.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}
} // namespace

uint16_t BITWISE_CRC(const uint8_t *data, size_t length) {
    return BITWISE_CONTINUE(0, data, length);
}

uint16_t BITWISE_CONTINUE(uint16_t reg, const uint8_t *data, size_t length) {
    for (size_t i = 0; i < length; i++)
        for (int b = 7; b >= 0; b--) {
            bool top = (reg & 0x8000) != 0;
            reg = static_cast<uint16_t>((reg << 1) | ((data[i] >> b) & 1));
            if (top)
                reg ^= 0x1021;
        }
    return reg;
}

uint16_t BITWISE_FILE_CRC(const std::string &bytes) {
    uint16_t sum = 0;
    for (size_t at = 0; at < bytes.size(); at += 32768) {
        size_t n = std::min<size_t>(32768, bytes.size() - at);
        sum = static_cast<uint16_t>(
            sum + BITWISE_CRC(reinterpret_cast<const uint8_t *>(bytes.data()) + at, n));
    }
    return sum;
}

void IN_SCRATCH::SetUp() {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old = buf;
    ASSERT_TRUE(ENTER(dir.path));
}

void IN_SCRATCH::TearDown() {
    ASSERT_TRUE(ENTER(old));
}

std::string NAME_FIELD(const std::string &name) {
    std::string f = name.substr(0, 26);
    f.resize(26, '\0');
    return f;
}

std::string WORD(uint16_t w) {
    return std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
}

std::string RECORD(const std::string &name, uint16_t crc, uint16_t time, uint16_t date) {
    return NAME_FIELD(name) + WORD(crc) + WORD(time) + WORD(date);
}
