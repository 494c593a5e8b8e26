/*
 * Finds out which names a directory's file system can hold by making files in a scratch directory
 * and listing them back, and turns a refusal into a reason for skipping a test. UNFIT_TREE reduces
 * a tree to its paths for UNFIT_NAMES, which asks for a probe only when some path depends on the
 * answer. Both probes go through PROBED, which keeps answers by device in a map that its caller
 * owns, with one mutex shared between the maps.
 */
#include "probes.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Makes an empty file that is not there yet.
bool MAKE_NEW(const std::string &path) {
    // O_EXCL refuses a name that already resolves to a file, so where case is ignored the second
    // twin fails here.
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool TWINS_ATTEMPT(const std::string &dir) {
    if (!MAKE_NEW(dir + "/probe") || !MAKE_NEW(dir + "/PROBE"))
        return false;
    std::vector<ENTRY> all = WALK(dir);
    return all.size() == 2 && all[0].path == "PROBE" && all[1].path == "probe";
}

bool RAW_BYTE_ATTEMPT(const std::string &dir) {
    const std::string name = "probe\xff";
    if (!MAKE_NEW(dir + "/" + name))
        return false;
    std::vector<ENTRY> all = WALK(dir);
    // Comparing the listed name also catches a file system that accepts the byte but stores it
    // altered.
    return all.size() == 1 && all[0].path == name;
}

// attempt's answer in a fresh directory below dir, kept for dir's file system (its device):
// tried once for each. false, and nothing kept, when dir or the directory below cannot be had.
bool PROBED(const std::string &dir, std::map<dev_t, bool> *known,
            bool (*attempt)(const std::string &)) {
    // Held during the attempt too, so that two threads cannot probe one device at once. An attempt
    // must not call PROBED itself: the mutex is not recursive.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return false;
    auto it = known->find(st.st_dev);
    if (it != known->end())
        return it->second;
    std::string tmpl = dir + "/names-probe-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        return false;
    bool fits = attempt(buf.data());
    // With an error code, a failed clean-up does not throw and the answer still counts.
    std::error_code ec;
    fs::remove_all(buf.data(), ec);
    (*known)[st.st_dev] = fits;
    return fits;
}

// A name as a message shows it: bytes outside printable ASCII as \xNN.
std::string SHOWN(const std::string &s) {
    std::string out;
    for (char ch : s) {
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

} // namespace

bool CASE_TWINS_FIT(const std::string &dir) {
    static std::map<dev_t, bool> known;
    return PROBED(dir, &known, TWINS_ATTEMPT);
}

bool RAW_BYTE_NAMES_FIT(const std::string &dir) {
    static std::map<dev_t, bool> known;
    return PROBED(dir, &known, RAW_BYTE_ATTEMPT);
}

std::string UNFIT_NAMES(const std::string &dir, const std::vector<std::string> &paths) {
    // Every path and every parent path, each under its upper-case form.
    std::map<std::string, std::string> folded;
    for (std::string p : paths) {
        if (!p.empty() && p.back() == '/')
            p.pop_back();
        if (!IS_UTF8(p) && !RAW_BYTE_NAMES_FIT(dir))
            return "the name " + SHOWN(p) +
                   " is not UTF-8, and this file system takes no name that is not";
        // Takes each prefix that ends before a slash, then the whole path: "a/b/c" gives "a",
        // "a/b" and "a/b/c".
        for (size_t end = p.find('/');; end = p.find('/', end + 1)) {
            std::string part = p.substr(0, end), upper = part;
            for (char &c : upper)
                c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            // emplace keeps the first spelling. "Docs/x" and "docs/y" clash at "DOCS" though the
            // files differ, while a parent repeated in the same spelling is no twin.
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

bool IS_UTF8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // 4 marks a byte that cannot start a character, such as a stray continuation byte (0x80 to
        // 0xBF).
        size_t more = c < 0x80             ? 0
                      : (c & 0xE0) == 0xC0 ? 1
                      : (c & 0xF0) == 0xE0 ? 2
                      : (c & 0xF8) == 0xF0 ? 3
                                           : 4;
        // The last continuation byte is at i + more, which must lie inside s; a cut-off character
        // ends here.
        if (more == 4 || i + more >= s.size())
            return false;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 more bytes.
        uint32_t code = more == 0 ? c : c & (0x3F >> more);
        for (size_t k = 1; k <= more; k++) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            code = code << 6 | (d & 0x3F);
        }
        // The smallest code that needs each length: C0 80 decodes to 0, below 0x80, so it is
        // refused as overlong.
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}
