#include "run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

const char *WINDOWS_PROGRAMS() {
    const char *dir = getenv("KVA_WINDOWS_PROGRAMS");
    return dir != nullptr && *dir != '\0' ? dir : nullptr;
}

std::vector<std::string> COMMAND(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> command = {program};
    if (const char *windows = WINDOWS_PROGRAMS()) {
        // The test builds are not in the zip: they may be in a directory of their own.
        const char *seam = getenv("KVA_WINDOWS_SEAM_PROGRAMS");
        if (seam == nullptr || *seam == '\0')
            seam = windows;
        const std::pair<const char *, const char *> built[] = {
            {FILEVET, windows},   {SAVEHUNT, windows},   {MKLST, windows},
            {FILEVET_SEAM, seam}, {SAVEHUNT_SEAM, seam}, {MKLST_SEAM, seam}};
        for (const auto &[path, where] : built) {
            if (program == path) {
                std::string base = path;
                base = base.substr(base.rfind('/') + 1);
                const char *wine = getenv("KVA_WINE");
                command = {wine != nullptr && *wine != '\0' ? wine : "/usr/bin/wine",
                           std::string(where) + "/" + base + ".exe"};
                break;
            }
        }
    }
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::string HOST_LINES(const std::string &text) {
    if (WINDOWS_PROGRAMS() == nullptr)
        return text;
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string HOST_PATH(const std::string &path) {
    if (WINDOWS_PROGRAMS() == nullptr)
        return path;
    std::string dos = "Z:" + path; // wine's drive for the root of the file system
    std::replace(dos.begin(), dos.end(), '/', '\\');
    return dos;
}

namespace {

// The name of a NAME=VALUE setting: all of it when it has no "=".
size_t NAME_LENGTH(const char *setting) {
    const char *eq = strchr(setting, '=');
    return eq != nullptr ? static_cast<size_t>(eq - setting) : strlen(setting);
}

// This process's environment with the settings put in, as execve takes it. The strings are
// those of environ and of settings: both must outlive the array.
std::vector<char *> ENVIRONMENT(const std::vector<std::string> &settings) {
    auto set_again = [&](const char *setting, size_t from) {
        size_t n = NAME_LENGTH(setting);
        for (size_t i = from; i < settings.size(); i++)
            if (NAME_LENGTH(settings[i].c_str()) == n && settings[i].compare(0, n, setting, n) == 0)
                return true;
        return false;
    };
    std::vector<char *> envp;
    for (char **e = environ; e != nullptr && *e != nullptr; e++)
        if (!set_again(*e, 0))
            envp.push_back(*e);
    for (size_t i = 0; i < settings.size(); i++)
        if (settings[i].find('=') != std::string::npos && !set_again(settings[i].c_str(), i + 1))
            envp.push_back(const_cast<char *>(settings[i].c_str()));
    envp.push_back(nullptr);
    return envp;
}

// A command's argv, ready for execve: its words, then NULL.
std::vector<char *> ARGUMENTS(const std::vector<std::string> &command) {
    std::vector<char *> argv;
    for (const std::string &a : command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// The last steps of a started program's child, as a shell starts one: what this process
// ignores put back, the directory entered, the program run. Only async-signal-safe calls: it
// runs between fork and exec.
[[noreturn]] void START_IN(const char *where, const char *path, char *const argv[],
                           char *const envp[]) {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    if (chdir(where) != 0)
        _exit(126);
    execve(path, argv, envp);
    _exit(127);
}

} // namespace

namespace {

// The Windows layer's reasons, each beside the POSIX words for the same failure, as
// kva_reasons.exe (beside the test builds) tells them: loaded once.
const std::vector<std::pair<std::string, std::string>> &WINDOWS_REASONS() {
    static std::vector<std::pair<std::string, std::string>> reasons;
    static bool loaded = false;
    if (loaded)
        return reasons;
    loaded = true;
    const char *seam = getenv("KVA_WINDOWS_SEAM_PROGRAMS");
    if (seam == nullptr || *seam == '\0')
        seam = WINDOWS_PROGRAMS();
    const char *wine = getenv("KVA_WINE");
    RESULT told = RUN(wine != nullptr && *wine != '\0' ? wine : "/usr/bin/wine",
                      {std::string(seam) + "/kva_reasons.exe"}, ".");
    size_t at = 0;
    while (at < told.out.size()) {
        size_t end = told.out.find('\n', at);
        std::string line = told.out.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? told.out.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t tab = line.find('\t');
        if (tab != std::string::npos && tab + 1 < line.size())
            reasons.emplace_back(line.substr(tab + 1), line.substr(0, tab));
    }
    return reasons;
}

// Under a cross build's user-mode emulator, a program ended by a signal that dumps core gets
// a line of the emulator's own on standard error ("qemu: uncaught target signal 3 (Quit) -
// core dumped"): not the program's, so not what a test holds it to.
std::string WITHOUT_EMULATOR_NOTE(const std::string &text) {
    const std::string note = "qemu: uncaught target signal ";
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, note.size(), note) != 0)
            kept.append(text, at, end - at);
        at = end;
    }
    return kept;
}

} // namespace

std::string IN_POSIX_WORDS(const std::string &text) {
    if (WINDOWS_PROGRAMS() == nullptr || text.empty())
        return text;
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at), tail;
        at = end;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            tail.insert(tail.begin(), line.back());
            line.pop_back();
        }
        for (const auto &[windows, posix] : WINDOWS_REASONS()) {
            const std::string ending = ": " + windows;
            if (line.size() >= ending.size() &&
                line.compare(line.size() - ending.size(), ending.size(), ending) == 0) {
                line.replace(line.size() - windows.size(), windows.size(), posix);
                break;
            }
        }
        out += line + tail;
    }
    return out;
}

namespace {

RESULT RUN_ONCE(const CONDITIONS &when, const std::string &given,
                const std::vector<std::string> &given_args, const std::string &dir,
                const std::string &input, const std::vector<std::string> &env, int as_user) {
    const std::vector<std::string> command = COMMAND(given, given_args);
    // Everything the child needs is made here, before the fork: the child of a process with
    // other threads may only make async-signal-safe calls (an allocation could wait forever
    // on a lock that another thread held at the fork).
    const std::vector<char *> argv = ARGUMENTS(command);
    const std::vector<char *> envp = ENVIRONMENT(env);
    const char *path = command[0].c_str(), *where = dir.c_str();
    const struct rlimit file_size = {static_cast<rlim_t>(when.file_size_limit),
                                     static_cast<rlim_t>(when.file_size_limit)};
    const struct rlimit open_files = {
        static_cast<rlim_t>(when.open_files),
        static_cast<rlim_t>(when.open_files_hard >= 0 ? when.open_files_hard : when.open_files)};
    // With open_files, the child closes 3 to open_files - 1 for the program to have them all,
    // but goes no further than this process's own limit: a huge open_files would take ages.
    struct rlimit held = {0, 0};
    long close_below = 0;
    if (when.open_files >= 0 && getrlimit(RLIMIT_NOFILE, &held) == 0)
        close_below =
            held.rlim_cur == RLIM_INFINITY || held.rlim_cur > static_cast<rlim_t>(when.open_files)
                ? when.open_files
                : static_cast<long>(held.rlim_cur);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, broken[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], broken[0], broken[1]})
            if (fd != -1)
                close(fd);
    };
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0 ||
        (when.output == CONDITIONS::BROKEN_PIPE && pipe(broken) != 0)) {
        close_all();
        throw std::runtime_error("pipe failed");
    }
    if (broken[0] != -1) {
        close(broken[0]); // no reader: the program's output meets a broken pipe
        broken[0] = -1;
    }
    const bool under_wine = WINDOWS_PROGRAMS() != nullptr;
    signal(SIGPIPE, SIG_IGN); // a program that ends before reading its input must not end us
    pid_t pid = fork();
    if (pid < 0) {
        close_all();
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(when.output == CONDITIONS::BROKEN_PIPE ? broken[1] : out[1], 1);
        dup2(err[1], 2);
        if (when.output == CONDITIONS::CLOSED) {
            close(1);
            close(2);
            // Wine would give the free numbers to descriptors of its own, and the program's
            // standard handles would write into those (wine then ends the program): they are
            // held by one that takes no writes instead, as closed ones take none.
            if (under_wine && open("/dev/null", O_RDONLY) == 1)
                dup2(1, 2);
        }
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], broken[1]})
            if (fd > 2)
                close(fd);
        for (long fd = 3; fd < close_below; fd++)
            close(static_cast<int>(fd));
        // As started from a shell: what this process ignores (the layer's tests link the
        // layer, which ignores both) is not the program's to inherit.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        if ((when.file_size_limit >= 0 && setrlimit(RLIMIT_FSIZE, &file_size) != 0) ||
            (when.open_files >= 0 && setrlimit(RLIMIT_NOFILE, &open_files) != 0))
            _exit(124);
        if (chdir(where) != 0)
            _exit(126);
        if (as_user != -1 &&
            (setgid(static_cast<gid_t>(as_user)) != 0 || setuid(static_cast<uid_t>(as_user)) != 0))
            _exit(125);
        execve(path, argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (broken[1] != -1)
        close(broken[1]);
    // The input is small: it fits the pipe, so writing it all first cannot dead-lock.
    for (size_t done = 0; done < input.size();) {
        ssize_t n = write(in[1], input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the program is gone
        done += static_cast<size_t>(n);
    }
    close(in[1]);
    RESULT r;
    char buf[65536];
    struct pollfd from[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    for (int open_ones = 2; open_ones > 0;) {
        if (poll(from, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (from[i].fd < 0 || from[i].revents == 0)
                continue;
            ssize_t n = read(from[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                from[i].fd = -1;
                open_ones--;
                continue;
            }
            into[i]->append(buf, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    close(err[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = IN_POSIX_WORDS(r.out); // a build's "not opened: REASON" is on standard output
    r.err = IN_POSIX_WORDS(r.err);
    if (WIFSIGNALED(st))
        r.err = WITHOUT_EMULATOR_NOTE(r.err);
    return r;
}

} // namespace

RESULT RUN_WITH(const CONDITIONS &when, const std::string &program,
                const std::vector<std::string> &args, const std::string &dir,
                const std::string &input, const std::vector<std::string> &env, int as_user) {
    RESULT r = RUN_ONCE(when, program, args, dir, input, env, as_user);
    // Under wine a program now and then never starts: wine gives a failing status and says
    // nothing (its own messages are off). The programs say every failure with its reason, so
    // a failure with nothing on either stream is wine's: the run is made once more.
    if (WINDOWS_PROGRAMS() != nullptr && r.status != 0 && r.out.empty() && r.err.empty())
        r = RUN_ONCE(when, program, args, dir, input, env, as_user);
    return r;
}

RESULT RUN(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
           const std::string &input, const std::vector<std::string> &env, int as_user) {
    return RUN_WITH(CONDITIONS(), program, args, dir, input, env, as_user);
}

RESULT RUN_UNDER(const CONDITIONS &when, const std::string &program,
                 const std::vector<std::string> &args, const std::string &dir,
                 const std::vector<std::string> &env) {
    return RUN_WITH(when, program, args, dir, "", env, -1);
}

RESULT RUN_STOPPING(const std::string &program, const std::vector<std::string> &args,
                    const std::string &dir, const std::vector<std::string> &env,
                    const std::function<void(int)> &at_stop) {
    const std::vector<std::string> command = COMMAND(program, args);
    const std::vector<char *> argv = ARGUMENTS(command);
    const std::vector<char *> envp = ENVIRONMENT(env);
    const char *path = command[0].c_str(), *where = dir.c_str();
    FILE *out = tmpfile(), *err = tmpfile();
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out == nullptr || err == nullptr || in < 0) {
        for (FILE *f : {out, err})
            if (f != nullptr)
                fclose(f);
        if (in >= 0)
            close(in);
        throw std::runtime_error("no files for the output");
    }
    const int out_fd = fileno(out), err_fd = fileno(err);
    pid_t pid = fork();
    if (pid < 0) {
        fclose(out);
        fclose(err);
        close(in);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(in, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        START_IN(where, path, argv.data(), envp.data());
    }
    close(in);
    int st = 0;
    for (int stops = 0;;) {
        if (waitpid(pid, &st, WUNTRACED) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (!WIFSTOPPED(st))
            break;
        at_stop(stops++);
        kill(pid, SIGCONT);
    }
    RESULT r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::string *into[2] = {&r.out, &r.err};
    FILE *from[2] = {out, err};
    for (int i = 0; i < 2; i++) {
        rewind(from[i]);
        char buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, from[i])) > 0;)
            into[i]->append(buf, n);
        fclose(from[i]);
    }
    return r;
}

RESULT RUN_IN_SHELL(const char *script, const std::string &program,
                    const std::vector<std::string> &args, const std::string &dir,
                    const std::string &input, const std::vector<std::string> &env) {
    std::vector<std::string> words = {"-c", script};
    for (const std::string &part : COMMAND(program, args))
        words.push_back(part);
    return RUN("/bin/sh", words, dir, input, env);
}

ON_TERMINAL::ON_TERMINAL(const std::string &given, const std::vector<std::string> &given_args,
                         const std::string &dir, const std::vector<std::string> &env,
                         const std::string &output_file) {
    const std::vector<std::string> command = COMMAND(given, given_args);
    const std::vector<char *> argv = ARGUMENTS(command);
    const std::vector<char *> envp = ENVIRONMENT(env);
    const char *path = command[0].c_str(), *where = dir.c_str();
    auto fail = [&](const char *what) {
        if (slave != -1)
            close(slave);
        if (master != -1)
            close(master);
        throw std::runtime_error(what);
    };
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || grantpt(master) != 0 ||
        unlockpt(master) != 0)
        fail("no pseudo-terminal");
    const char *name = ptsname(master);
    slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    struct termios t;
    if (slave < 0 || tcgetattr(slave, &t) != 0)
        fail("the pseudo-terminal does not open");
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(slave, TCSANOW, &t) != 0)
        fail("the pseudo-terminal cannot be set");
    int output = -1;
    if (!output_file.empty() &&
        (output = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) < 0)
        fail("the output file does not open");
    pid = fork();
    if (pid < 0) {
        if (output != -1)
            close(output);
        fail("fork failed");
    }
    if (pid == 0) {
        // Only async-signal-safe calls here, as in RUN_WITH.
        if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0)
            _exit(124);
        dup2(slave, 0);
        dup2(output != -1 ? output : slave, 1);
        dup2(slave, 2);
        START_IN(where, path, argv.data(), envp.data());
    }
    if (output != -1)
        close(output);
}

ON_TERMINAL::~ON_TERMINAL() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (int fd : {master, slave})
        if (fd != -1)
            close(fd);
}

bool ON_TERMINAL::READ_SOME() {
    struct pollfd p = {master, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, 30000)) < 0 && errno == EINTR) {
    }
    char buf[4096];
    ssize_t n = r > 0 ? read(master, buf, sizeof buf) : -1;
    if (n <= 0)
        return false;
    out.append(buf, static_cast<size_t>(n));
    return true;
}

bool ON_TERMINAL::WAIT_FOR(const std::string &text) {
    while (out.find(text) == std::string::npos)
        if (!READ_SOME())
            return false;
    return true;
}

void ON_TERMINAL::TYPE(const std::string &keys) {
    for (size_t done = 0; done < keys.size();) {
        ssize_t n = write(master, keys.data() + done, keys.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the terminal takes no input");
        done += static_cast<size_t>(n);
    }
}

RESULT ON_TERMINAL::FINISH() {
    RESULT r;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // This side holds the terminal open, so what the program left in its input is still
    // there: whole lines, read without waiting.
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = read(slave, buf, sizeof buf)) > 0;)
        left.append(buf, static_cast<size_t>(n));
    close(slave);
    slave = -1;
    // With the program's side of the terminal closed by all, the master gives the rest of the
    // output, then fails.
    while (READ_SOME()) {
    }
    r.out = out;
    return r;
}
