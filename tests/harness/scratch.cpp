/*
 * Gives a test its own directory on disk and moves the process into and out of it. A SCRATCH makes
 * the directory and deletes it when destroyed; IN_SCRATCH holds one, enters it in SetUp and
 * returns to the saved directory in TearDown, which runs before the member is destroyed.
 * READ_FILE, EXISTS and MTIME ask the host directly, so they can check what the layer did, while
 * DOS_CONTENTS reads through the layer.
 */
#include "scratch.h"
#include "dos.h"
#include "internal.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

SCRATCH::SCRATCH() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kva-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy that ends in a
    // null.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // As the programs see it: a temporary directory reached through a link (/var on macOS)
    // is shown by them as where it really is.
    char *real = realpath(buf.data(), nullptr);
    path = real != nullptr ? real : buf.data();
    free(real);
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
        return ABSENT;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool EXISTS(const std::string &path) {
    // lstat looks at the entry itself, so a link whose target is missing still exists here.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void MAKE_DIRS(const std::string &path) {
    fs::create_directories(path);
}

time_t MTIME(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

bool GO_INTO(const std::string &dir) {
    if (chdir(dir.c_str()) != 0)
        return false;
    // Only after a successful chdir: on failure the process has not moved and its lookups still
    // hold.
    FORGET_LOOKUPS();
    return true;
}

std::string DOS_CONTENTS(const char *name) {
    int h = DOS_OPEN(name, DOS_READ_ONLY);
    if (h < 0)
        return "-";
    char buf[256];
    long n = DOS_READ(h, buf, sizeof buf);
    DOS_CLOSE(h);
    // A failed read gives an empty string, distinct from the "-" of a failed open.
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

void IN_SCRATCH::SetUp() {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old = buf;
    ASSERT_TRUE(GO_INTO(dir.path));
}

void IN_SCRATCH::TearDown() {
    ASSERT_TRUE(GO_INTO(old));
}
