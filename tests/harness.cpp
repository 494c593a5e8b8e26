/*
 * Builds directory trees for tests, runs programs in them and reports what the programs printed
 * and left behind. A typical path is a SCRATCH directory filled by BUILD, a program started by
 * RUN, RUN_UNDER or ON_TERMINAL, and then TREE or SNAPSHOT of the result, both of which rest on
 * the same walk. What a file system can hold is probed once per device, so a tree with names it
 * cannot keep is left out with a reason. Environment variables can send the known programs through
 * wine, and HOST_LINES and HOST_PATH turn expected text into the form those builds print. The
 * checksum functions work bit by bit, and the record functions lay out 32-byte list entries.
 */
#include "harness.h"
#include "dos.h"
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

// Makes a fresh directory below TMPDIR, or /tmp when that is unset or empty. mkdtemp writes the
// chosen name over the X's, so it gets a writable, terminated copy of the template.
SCRATCH::SCRATCH() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kva-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // As the programs see it: a temporary directory reached through a link (/var on macOS)
    // is shown by them as where it really is.
    char *real = realpath(buf.data(), nullptr);
    path = real != nullptr ? real : buf.data();
    free(real);
    // mkdtemp gives mode 0700. A program that RUN starts as another user could not enter such a
    // directory.
    chmod(path.c_str(), 0755);
}

// All failures go into ec, because a destructor must not throw. The iterator enters a directory
// only when it is advanced past it, so the chmod comes in time for the descent. Links are skipped
// since is_directory follows them, and chmod would then change a directory outside the scratch
// tree.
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

// An empty file gives "", which differs from ABSENT, the answer when the file cannot be opened.
std::string READ_FILE(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return ABSENT;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// lstat looks at the entry itself, so a link counts as existing even when its target does not.
bool EXISTS(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Reads through the DOS layer instead of the streams used by READ_FILE. At most the first 256
// bytes come back; "-" means the open failed, and a failed read gives "".
std::string DOS_CONTENTS(const char *name) {
    int h = DOS_OPEN(name, DOS_READ_ONLY);
    if (h < 0)
        return "-";
    char buf[256];
    long n = DOS_READ(h, buf, sizeof buf);
    DOS_CLOSE(h);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// FORGET_LOOKUPS follows only a chdir that worked. Tests change directory through here and not by
// a bare chdir, so that the two stay together.
bool ENTER(const std::string &dir) {
    if (chdir(dir.c_str()) != 0)
        return false;
    FORGET_LOOKUPS();
    return true;
}

void MAKE_DIRS(const std::string &path) {
    fs::create_directories(path);
}

// Repeatable pseudo-random bytes: the same length and seed give the same string. Each round is a
// 32-bit xorshift whose top byte is taken. A state of zero would stay zero, and the added 1 keeps
// seed 0 away from it: x starts at 1, the first round makes it 0x42021, and the first byte is 0.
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

time_t MTIME(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Makes the items in order below root, the kind read from the name: "a->b" is a link a to b, "d/"
// a directory, "f!" a file with mode 0444, anything else a plain file. A failed assertion returns
// at once and leaves the earlier items in place.
void BUILD(const std::string &root, const std::vector<ITEM> &items) {
    for (const ITEM &item : items) {
        const std::string &e = item.name;
        ASSERT_FALSE(e.empty()) << "an item without a name";
        // The arrow is looked for first and overrules the endings: in "x->y/" the slash belongs to
        // the link's target.
        size_t arrow = e.find("->");
        bool is_dir = arrow == std::string::npos && e.back() == '/';
        bool read_only = arrow == std::string::npos && e.back() == '!';
        std::string name = arrow != std::string::npos ? e.substr(0, arrow)
                           : is_dir || read_only      ? e.substr(0, e.size() - 1)
                                                      : e;
        std::string path = root + "/" + name;
        // Parents are made as needed, so "a/b/c.txt" works without an item for "a/b/".
        if (name.find('/') != std::string::npos)
            MAKE_DIRS(root + "/" + name.substr(0, name.rfind('/')));
        if (arrow != std::string::npos) {
            ASSERT_EQ(symlink(e.substr(arrow + 2).c_str(), path.c_str()), 0) << e;
        } else if (is_dir) {
            MAKE_DIRS(path);
        } else {
            WRITE_FILE(path, item.bytes);
            // An mtime of -1 leaves the time of writing. Otherwise the time is set after the bytes
            // are written, since writing would move it again.
            if (item.mtime != -1) {
                struct timespec t[2] = {{item.mtime, 0}, {item.mtime, 0}};
                ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << e;
            }
            if (read_only) {
                ASSERT_EQ(chmod(path.c_str(), 0444), 0) << e;
            }
        }
    }
}

namespace {

// The name was seen as a regular file a moment ago but may have changed since. O_NOFOLLOW refuses
// a link put in its place, and O_NONBLOCK keeps the open of a FIFO from waiting for a writer. A
// read that fails midway ends the text there.
std::string READ_AT(int dfd, const char *name) {
    int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "<unreadable>";
    std::string all;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        all.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return all;
}

// readlinkat adds no terminator, so the string is cut by the returned length.
std::string LINK_AT(int dfd, const char *name) {
    char buf[PATH_MAX];
    ssize_t n = readlinkat(dfd, name, buf, sizeof buf);
    return n < 0 ? "<unreadable>" : std::string(buf, static_cast<size_t>(n));
}

// Lists the directory open as dfd (and closes it), and everything below it.
void WALK_FROM(int dfd, const std::string &prefix, std::vector<ENTRY> *out) {
    // On success the stream owns dfd and closedir closes it; only on failure must it be closed
    // here.
    DIR *d = fdopendir(dfd);
    if (d == nullptr) {
        close(dfd);
        return;
    }
    // The names are collected and sorted before use, so the listing does not depend on the order
    // the file system returns. A directory comes before its own contents.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        struct stat st;
        if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        ENTRY e{prefix + n,
                S_ISREG(st.st_mode)   ? ENTRY::REGULAR
                : S_ISDIR(st.st_mode) ? ENTRY::DIRECTORY
                : S_ISLNK(st.st_mode) ? ENTRY::LINK
                                      : ENTRY::OTHER,
                st.st_mode, st.st_mtime, ""};
        if (e.kind == ENTRY::REGULAR)
            e.bytes = READ_AT(dirfd(d), n.c_str());
        else if (e.kind == ENTRY::LINK)
            e.bytes = LINK_AT(dirfd(d), n.c_str());
        out->push_back(e);
        if (e.kind == ENTRY::DIRECTORY) {
            // Opened relative to the parent and without following links, so the walk stays inside
            // the tree. The parent's stream stays open during the recursion, which costs a
            // descriptor per level. A directory that cannot be opened is still listed, but without
            // contents.
            int sub = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                WALK_FROM(sub, e.path + "/", out);
        }
    }
    closedir(d);
}

// False only when root itself cannot be opened, which lets SNAPSHOT tell a missing directory from
// an empty one. Unlike the levels below it, root may be a link.
bool WALK_INTO(const std::string &root, std::vector<ENTRY> *out) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    WALK_FROM(fd, "", out);
    return true;
}

} // namespace

std::vector<ENTRY> WALK(const std::string &root) {
    std::vector<ENTRY> all;
    WALK_INTO(root, &all);
    return all;
}

std::string TREE(const std::string &root) {
    std::vector<std::string> all;
    for (const ENTRY &e : WALK(root))
        all.push_back(e.path + (e.kind == ENTRY::DIRECTORY ? "/"
                                : e.kind == ENTRY::LINK    ? "->"
                                                           : ""));
    // The suffixes change the order, so the walk's own sorting is not enough: the walk gives "a",
    // "a/x", "a.txt", while here "a.txt" comes before "a/" because "." sorts before "/".
    std::sort(all.begin(), all.end());
    std::string s;
    for (const std::string &a : all)
        s += a + " ";
    return s;
}

// Two snapshots are equal when paths, modes, times in whole seconds and contents are. A two-byte
// file f holding "hi" gives "f 100644 5 2", a newline, "hi" and a newline, if its time is 5. The
// size stands before the bytes, so newlines within a file cannot pass for the start of another
// entry.
std::string SNAPSHOT(const std::string &root) {
    std::vector<ENTRY> all;
    if (!WALK_INTO(root, &all))
        return "<gone>";
    std::string s;
    for (const ENTRY &e : all) {
        char line[64];
        snprintf(line, sizeof line, " %o %lld %zu\n", static_cast<unsigned>(e.mode),
                 static_cast<long long>(e.mtime), e.bytes.size());
        s += e.path + line + e.bytes + "\n";
    }
    return s;
}

namespace {

// Makes an empty file that is not there yet.
bool MAKE_NEW(const std::string &path) {
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Where case is ignored, the second create meets the first file and O_EXCL makes it fail. The
// listing is checked as well, since both names must be kept as spelled; the walk sorts upper case
// first.
bool TWINS_ATTEMPT(const std::string &dir) {
    if (!MAKE_NEW(dir + "/probe") || !MAKE_NEW(dir + "/PROBE"))
        return false;
    std::vector<ENTRY> all = WALK(dir);
    return all.size() == 2 && all[0].path == "PROBE" && all[1].path == "probe";
}

// The byte 0xff occurs nowhere in UTF-8. A file system may refuse such a name or store it changed,
// so the name must also come back unaltered from the listing.
bool RAW_BYTE_ATTEMPT(const std::string &dir) {
    const std::string name = "probe\xff";
    if (!MAKE_NEW(dir + "/" + name))
        return false;
    std::vector<ENTRY> all = WALK(dir);
    return all.size() == 1 && all[0].path == name;
}

// attempt's answer in a fresh directory below dir, kept for dir's file system (its device):
// tried once for each. false, and nothing kept, when dir or the directory below cannot be had.
bool PROBED(const std::string &dir, std::map<dev_t, bool> *known,
            bool (*attempt)(const std::string &)) {
    // One lock serves both callers' maps and is held through the attempt, so two threads cannot
    // probe the same device at once.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return false;
    auto it = known->find(st.st_dev);
    if (it != known->end())
        return it->second;
    std::string tmpl = dir + "/names-probe-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        return false;
    bool fits = attempt(buf.data());
    std::error_code ec;
    fs::remove_all(buf.data(), ec);
    (*known)[st.st_dev] = fits;
    return fits;
}

// Strict UTF-8: stray continuation bytes, cut sequences, overlong forms, surrogates and codes
// above 0x10FFFF are refused.
bool IS_UTF8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t more = c < 0x80             ? 0
                      : (c & 0xE0) == 0xC0 ? 1
                      : (c & 0xF0) == 0xE0 ? 2
                      : (c & 0xF8) == 0xF0 ? 3
                                           : 4;
        if (more == 4 || i + more >= s.size())
            return false;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three more bytes. C3 A9 gives 3, then 3 shifted left by 6 plus 0x29, which is 0xE9.
        uint32_t code = more == 0 ? c : c & (0x3F >> more);
        for (size_t k = 1; k <= more; k++) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            code = code << 6 | (d & 0x3F);
        }
        // The smallest code that needs each length. C0 80 decodes to 0, below 0x80, and is refused
        // as overlong.
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// A name as a message shows it: bytes outside printable ASCII as \xNN.
std::string SHOWN(const std::string &s) {
    std::string out;
    for (char ch : s) {
        // Without the cast a negative char would be widened with its sign and print as \xffffffff
        // instead of \xff.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// Must split a name just as BUILD does, arrow first, or the names checked would not be the names
// made.
std::string ITEM_PATH(const ITEM &item) {
    const std::string &e = item.name;
    size_t arrow = e.find("->");
    if (arrow != std::string::npos)
        return e.substr(0, arrow);
    return !e.empty() && (e.back() == '/' || e.back() == '!') ? e.substr(0, e.size() - 1) : e;
}

} // namespace

// Each of the two questions has a map of its own, because one device can answer them differently.
bool CASE_TWINS_FIT(const std::string &dir) {
    static std::map<dev_t, bool> known;
    return PROBED(dir, &known, TWINS_ATTEMPT);
}

bool RAW_BYTE_NAMES_FIT(const std::string &dir) {
    static std::map<dev_t, bool> known;
    return PROBED(dir, &known, RAW_BYTE_ATTEMPT);
}

// Returns why the paths cannot all exist below dir, or "" when they can. The file system is probed
// only if a name calls for it, so plain trees cost nothing.
std::string UNFIT_NAMES(const std::string &dir, const std::vector<std::string> &paths) {
    // Every path and every parent path, each under its upper-case form.
    std::map<std::string, std::string> folded;
    for (std::string p : paths) {
        if (!p.empty() && p.back() == '/')
            p.pop_back();
        if (!IS_UTF8(p) && !RAW_BYTE_NAMES_FIT(dir))
            return "the name " + SHOWN(p) +
                   " is not UTF-8, and this file system takes no name that is not";
        // Walks the prefixes of the path: "a/B/c" gives "a", "a/B" and "a/B/c". This finds a clash
        // between parents too: "Data/x" and "data/y" meet under "DATA". The same spelling met
        // again is no clash.
        for (size_t end = p.find('/');; end = p.find('/', end + 1)) {
            std::string part = p.substr(0, end), upper = part;
            for (char &c : upper)
                c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            auto [it, added] = folded.emplace(upper, part);
            if (!added && it->second != part && !CASE_TWINS_FIT(dir))
                return SHOWN(it->second) + " and " + SHOWN(part) +
                       " differ only in case, and this file system cannot hold both";
            if (end == std::string::npos)
                break;
        }
    }
    return "";
}

std::string UNFIT_TREE(const std::string &dir, const std::vector<ITEM> &tree) {
    std::vector<std::string> paths;
    for (const ITEM &item : tree)
        paths.push_back(ITEM_PATH(item));
    return UNFIT_NAMES(dir, paths);
}

namespace {} // namespace

// Null when the variable is unset or empty, which means the native programs are run. COMMAND,
// HOST_LINES and HOST_PATH all take their mode from this.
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
        const std::pair<const char *, const char *> built[] = {{FILEVET, windows},
                                                               {SAVEHUNT, windows},
                                                               {MKLST, windows},
                                                               {FILEVET_SEAM, seam},
                                                               {SAVEHUNT_SEAM, seam},
                                                               {MKLST_SEAM, seam}};
        // Only a program given by exactly one of these paths is replaced, by wine and the .exe of
        // the same base name. Other commands run as they are, even in Windows mode.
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

// Puts a "\r" before each newline, even one that already has it: "a\r\n" becomes "a\r\r\n".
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

// Expects an absolute path: "/tmp/x" becomes "Z:\tmp\x".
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
    // Whether a setting at index from or later has the same name. The whole name must match, so
    // "PATH" does not hide "PATHEXT=...".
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
    // The last setting of a name wins: of "A=1" and "A=2" only the second goes in. One without "="
    // adds nothing but still hides the inherited variable, so "TZ" alone removes TZ.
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

// Runs the command to its end, feeding input and collecting both outputs. Failures in the child
// before the program starts show as exit statuses: 124 for the limits, 125 for the change of user,
// 126 for the directory, 127 for execve. execve does not search PATH, so the program must be given
// as a path.
RESULT RUN_ANY(const CONDITIONS &when, const std::string &given,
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
    // With open_files 10 and an own limit of 1024, descriptors 3 to 9 are closed; with open_files
    // 1000000 the loop stops at 1023.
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
        // Closed only after the dup2 calls, which would otherwise open them again. The parent then
        // reads an immediate end on both pipes.
        if (when.output == CONDITIONS::CLOSED) {
            close(1);
            close(2);
        }
        // The original pipe ends must go: a child still holding in[1] would never see the end of
        // its own input. The test for fd > 2 spares the descriptors just put in place.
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
        // The group changes first, because after setuid the process may no longer have the right
        // to do it. The limits and the directory are likewise dealt with under the original user.
        if (as_user != -1 &&
            (setgid(static_cast<gid_t>(as_user)) != 0 || setuid(static_cast<uid_t>(as_user)) != 0))
            _exit(125);
        execve(path, argv.data(), envp.data());
        _exit(127);
    }
    // The parent's copies of the child's ends are closed, or the reads below would never meet end
    // of file and a write to a finished program would not fail.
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
    // Gives the program end of file after the input; one that reads to the end would otherwise
    // wait forever.
    close(in[1]);
    RESULT r;
    char buf[65536];
    // Both pipes are watched together: reading one to its end first could leave the program stuck
    // on the other once that was full. A finished pipe gets fd -1, which poll ignores.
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
    // Death by a signal is reported as a shell does: signal 9 gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

} // namespace

RESULT RUN(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
           const std::string &input, const std::vector<std::string> &env, int as_user) {
    return RUN_ANY(CONDITIONS(), program, args, dir, input, env, as_user);
}

RESULT RUN_UNDER(const CONDITIONS &when, const std::string &program,
                 const std::vector<std::string> &args, const std::string &dir,
                 const std::vector<std::string> &env) {
    return RUN_ANY(when, program, args, dir, "", env, -1);
}

// Starts the program with a pseudo-terminal as its input, output and error stream. The parent
// keeps the slave side open too, which FINISH relies on to read input the program did not take.
ON_TERMINAL::ON_TERMINAL(const std::string &given, const std::vector<std::string> &given_args,
                         const std::string &dir, const std::vector<std::string> &env) {
    const std::vector<std::string> command = COMMAND(given, given_args);
    const std::vector<char *> argv = ARGUMENTS(command);
    const std::vector<char *> envp = ENVIRONMENT(env);
    const char *path = command[0].c_str(), *where = dir.c_str();
    // The destructor does not run for an object whose constructor throws, so the descriptors are
    // closed here.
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
    // Without echo the typed keys do not show up in out, and without output processing a "\n" is
    // not turned into "\r\n": out holds the bytes the program wrote.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(slave, TCSANOW, &t) != 0)
        fail("the pseudo-terminal cannot be set");
    pid = fork();
    if (pid < 0)
        fail("fork failed");
    // setsid must come first, since only a session leader without a terminal can take one as its
    // controlling terminal. The dup2 copies lose the close-on-exec flag that the slave itself
    // carries.
    if (pid == 0) {
        // Only async-signal-safe calls here, as in RUN.
        if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0)
            _exit(124);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        if (chdir(where) != 0)
            _exit(126);
        execve(path, argv.data(), envp.data());
        _exit(127);
    }
}

// Kills a program that FINISH has not waited for and reaps it. The test of pid matters: kill with
// -1 would signal all processes this user may signal.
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

// Adds one read's worth of output to out. False after 30 seconds of silence, at the end of the
// output or on an error, so a hung program cannot hang the test.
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

// Searches all output since the start, so text that was already printed before an earlier wait
// satisfies it at once.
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

// Call it once, after the last key. The slave can be closed only after the leftover input is read,
// and the master is drained only after that close, which is what ends its output. Everything comes
// back in out, since the terminal carries both output streams.
RESULT ON_TERMINAL::FINISH() {
    RESULT r;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // Tells the destructor there is nothing left to kill; the number may soon belong to another
    // process.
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

uint16_t BITWISE_CRC(const uint8_t *data, size_t length) {
    return BITWISE_CONTINUE(0, data, length);
}

// Feeds the bits, highest first, into the low end of the register and applies 0x1021 when a 1
// leaves the top. No zero bits are appended: the byte 01 gives 0x0001, and only 01 00 00 gives
// 0x1021. Passing the result back in as reg continues over the next piece as if both were one.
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

// Each block of 32768 bytes starts again from 0, and the block results are added modulo 65536. A
// file of 40000 bytes is the sum of two, over 32768 and 7232 bytes; an empty one gives 0.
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

// Leaves the directory before the fixture, and dir with it, is destroyed.
void IN_SCRATCH::TearDown() {
    ASSERT_TRUE(ENTER(old));
}

// Exactly 26 bytes: longer names are cut, shorter ones filled with NULs. A name of 26 or more has
// no terminator in the field.
std::string NAME_FIELD(const std::string &name) {
    std::string f = name.substr(0, 26);
    f.resize(26, '\0');
    return f;
}

// Low byte first whatever the host's order: 0x1234 becomes 34 12.
std::string WORD(uint16_t w) {
    return std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
}

std::string RECORD(const std::string &name, uint16_t crc, uint16_t time, uint16_t date) {
    return NAME_FIELD(name) + WORD(crc) + WORD(time) + WORD(date);
}

// Records of the same 32 bytes as RECORD makes, with the last six all set to tail in place of the
// three words.
std::string LIST(const std::vector<std::string> &names, char tail) {
    std::string s;
    for (const std::string &n : names)
        s += NAME_FIELD(n) + std::string(6, tail);
    return s;
}

// The check runs before anything of the tree is made, so an unfit one leaves root without a
// partial tree. Its reason is added to left_out, separated by "; ", for the caller to report
// together.
bool BUILD_IF_FIT(const std::string &root, const std::vector<ITEM> &items, const std::string &what,
                  std::string *left_out) {
    std::string why = UNFIT_TREE(root, items);
    if (!why.empty()) {
        *left_out += (left_out->empty() ? "" : "; ") + what + ": " + why;
        return false;
    }
    BUILD(root, items);
    return true;
}
