// filevet-mklst: writes a FILEVET.LST, the list that "filevet -57" builds its database from.
//
//   filevet-mklst [-o FILE] [NAMES]...
//   filevet-mklst --help (-h, -?, /?), --version
//
// Reads file names one a line, relative to the installation directory (the current one),
// from the NAMES files in turn ("-" is standard input) or from standard input when none is
// given, and writes one 32-byte record for each: the name, padded with NUL bytes to 26, then
// six zero bytes that the build fills with the checksum, time and date. The NAMES are the
// host's own paths (absolute, "..", a pipe); the names in them are taken as a listing of the
// installation gives them ("find . -type f", cmd's "dir /s /b /a-d"): "/" becomes "", a
// leading "." goes, an absolute name below the current directory becomes relative to it, and
// FILEVET's own files (its database, log, list, backup and temporary files) are left out,
// each said. A UTF-8 byte-order mark at the start of each input, every carriage return and
// every NUL byte are dropped (so DOS line ends are fine), and blank lines are skipped. A name
// longer than 25 bytes (the field holds the name and its NUL), an absolute one elsewhere, one
// that is not UTF-8 where names must be, or an input that cannot be read stops everything
// before anything is written; the exit status is 1.
//
// With -o FILE the list goes to a temporary file beside FILE (FILEVET.$00 to FILEVET.$99, the
// first free, locked while it exists), is put on the disk and then renamed over FILE: a run
// that fails at any step, or ends by a signal, leaves FILE as it was and removes what it
// made. Without it the records go to standard output.
//
// The records pass through the DOS handles unchanged; the messages are the host's text, on
// standard error, one line a failure: "filevet-mklst: entry: reason". Output whose reader
// went away (filevet-mklst | head -c 64) makes the status 1 without a word.
#include "../dos/dos.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum { RECORD_SIZE = 32, LONGEST_NAME = 25 };

const char *const PROGRAM = "filevet-mklst";

// The listing that gives the names, as the host's shell writes it.
#ifdef _WIN32
#define RECIPE "  dir /s /b /a-d | filevet-mklst -o FILEVET.LST   (in cmd)\n"
#else
#define RECIPE "  find . -type f | filevet-mklst -o FILEVET.LST\n"
#endif

const char *const USAGE =
    "Usage: filevet-mklst [-o FILE] [NAMES]...\n"
    "Write the FILEVET.LST that \"filevet -57\" builds FILEVET.DAT from: one 32-byte\n"
    "record for each file name in the NAMES files in turn, one a line, or in\n"
    "standard input when no NAMES is given (\"-\" is standard input too).\n"
    "\n"
    "  -o FILE        write the list to FILE, a file of the current directory,\n"
    "                 replaced only once all of the list is on the disk (without\n"
    "                 -o, the list goes to standard output)\n"
    "  -h, --help     display this help and exit (-? and /? too)\n"
    "      --version  output version information and exit\n"
    "\n"
    "The list of every file of the installation, made in its directory:\n" RECIPE
    "In a name \"/\" is taken as \"\\\", a leading \".\\\" or the current directory's\n"
    "path is dropped, and FILEVET's own files (FILEVET.DAT, .LOG, .LST, .BAK and\n"
    "FILEVET.$*) are left out. A name may have at most 25 bytes; given a longer one,\n"
    "nothing is written.\n"
    "Exit status: 0 the list written; 1 a name too long, or an input or the output\n"
    "that could not be read or written; 2 a command line not understood.\n";

// The reason of a write that failed: the system's, or a full disk for one that stopped short;
// *gone when the handle is a pipe whose reader went away.
const char *WRITE_ALL(int handle, const std::string &bytes, bool *gone = nullptr) {
    size_t done = 0;
    while (done < bytes.size()) {
        unsigned want = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1 << 20));
        long n = DOS_WRITE(handle, bytes.data() + done, want);
        if (n < 0) {
            if (gone != nullptr)
                *gone = DOS_EXTENDED_ERROR() == DOS_E_BROKEN_PIPE;
            return DOS_ERROR_TEXT();
        }
        if (n == 0)
            return "No space left on device";
        done += static_cast<size_t>(n);
    }
    return nullptr;
}

// The end of output that could not be written: a line on standard error saying why, unless
// its reader simply went away (a closed pipe); the exit status either way.
int OUTPUT_FAILED(const char *why, bool gone) {
    if (!gone)
        DOS_HPRINTF(2, "%s: standard output: %s\n", PROGRAM, why);
    return 1;
}

// Text on standard output, or a line on standard error saying why not: the exit status.
int TELL(const char *text) {
    if (DOS_HPRINTF(1, "%s", text) == 0)
        return 0;
    const char *why = DOS_OUTPUT_ERROR();
    return OUTPUT_FAILED(why ? why : "Input/output error", DOS_OUTPUT_GONE());
}

// A command line refused: one line, and nothing read or written.
int USAGE_ERROR(const char *entry, const char *reason) {
    DOS_HPRINTF(2, "%s: %s: %s (see %s --help)\n", PROGRAM, DOS_SHOWN(entry).c_str(), reason,
                PROGRAM);
    return 2;
}

// Whether the bytes are UTF-8: each character in its shortest form, no surrogate, nothing
// beyond U+10FFFF.
bool IS_UTF8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t more;
        unsigned long code, least;
        if (c < 0x80) {
            i++;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF)
            more = 1, code = c & 0x1F, least = 0x80;
        else if ((c & 0xF0) == 0xE0)
            more = 2, code = c & 0x0F, least = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3, code = c & 0x07, least = 0x10000;
        else
            return false;
        if (s.size() - i <= more)
            return false;
        for (size_t k = 1; k <= more; k++) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            code = code << 6 | (d & 0x3F);
        }
        if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        i += more + 1;
    }
    return true;
}

// FILEVET's own files in the installation directory, which change with every run and would
// be CORRUPTED at every check: its database, log, list and the database's backup, its
// temporary files (FILEVET.$00 and on), and the list this run writes (FILEVET.LST or -o's)
// with the temporary files of a run that was killed before it could remove them.
bool OWN_FILE(const std::string &name, const char *output) {
    if (name.find('\\') != std::string::npos)
        return false;
    for (const char *own : {"FILEVET.DAT", "FILEVET.LOG", "FILEVET.LST", "FILEVET.BAK"})
        if (DOS_STRICMP(name.c_str(), own) == 0)
            return true;
    if (DOS_STRICMP(name.substr(0, 9).c_str(), "FILEVET.$") == 0)
        return true;
    for (const char *list : {output, "FILEVET.LST"}) {
        if (list == nullptr)
            continue;
        std::string tmp = std::string(list) + ".tmp";
        if (DOS_STRICMP(name.c_str(), list) == 0 ||
            (name.size() > tmp.size() &&
             DOS_STRICMP(name.substr(0, tmp.size()).c_str(), tmp.c_str()) == 0 &&
             name.find_first_not_of("0123456789", tmp.size()) == std::string::npos))
            return true;
    }
    return false;
}

// The current directory as names written from it start, "\" between directories and one at
// its end.
std::string HERE() {
    std::string here = DOS_GETCWD();
    std::replace(here.begin(), here.end(), '/', '\\');
    if (here.empty() || here.back() != '\\')
        here += '\\';
    return here;
}

bool ABSOLUTE(const std::string &name) {
    return name[0] == '\\' || (name.size() >= 2 && name[1] == ':');
}

// Whether path starts with the directory here: on Windows, where names ignore case, in
// either case.
bool BELOW(const std::string &path, const std::string &here) {
    if (path.size() <= here.size())
        return false;
#ifdef _WIN32
    return DOS_STRICMP(path.substr(0, here.size()).c_str(), here.c_str()) == 0;
#else
    return path.compare(0, here.size(), here) == 0;
#endif
}

// Where a line was read, as its messages name it, and the list -o writes (or nullptr).
struct SOURCE {
    std::string label;
    long number;
    const char *output;
};

// What a listing's line becomes in the list, as filevet opens it: "\" between directories, no
// leading ".\", relative to the current directory. One it cannot take is told of where it
// stands, and *failed set; FILEVET's own files are told of and left out.
void TAKE_NAME(const std::string &written, const SOURCE &at, std::vector<std::string> *names,
               bool *failed) {
    std::string line = written;
    std::replace(line.begin(), line.end(), '/', '\\');
    if (ABSOLUTE(line)) {
        static const std::string here = HERE();
        if (!BELOW(line, here)) {
            DOS_HPRINTF(2, "%s: %s:%ld: '%s': not below the current directory, %s\n", PROGRAM,
                        at.label.c_str(), at.number, DOS_SHOWN(written).c_str(), DOS_GETCWD());
            *failed = true;
            return;
        }
        line.erase(0, here.size());
    }
    while (line.compare(0, 2, ".\\") == 0) {
        size_t rest = line.find_first_not_of('\\', 2);
        line.erase(0, rest == std::string::npos ? line.size() : rest);
    }
    if (line.empty() || line == ".")
        return; // the directory itself, as find without -type f lists it
    if (OWN_FILE(line, at.output)) {
        DOS_HPRINTF(2, "%s: %s:%ld: '%s': left out, one of FILEVET's own files\n", PROGRAM,
                    at.label.c_str(), at.number, DOS_SHOWN(line).c_str());
        return;
    }
    if (line.size() > LONGEST_NAME) {
        DOS_HPRINTF(2, "%s: %s:%ld: '%s': %u bytes long; a name may have at most %d\n", PROGRAM,
                    at.label.c_str(), at.number, DOS_SHOWN(line).c_str(),
                    static_cast<unsigned>(line.size()), LONGEST_NAME);
        *failed = true;
        return;
    }
    names->push_back(line);
}

// The names of one input to its end, each line without carriage returns and NUL bytes, the
// blank lines skipped, a last line needing no line feed; a byte-order mark at its start is
// dropped. Every name it cannot take is told of. False when the input cannot be read to its
// end, or (where names are UTF-8) holds a line that is not UTF-8, where it is told of: the
// rest of that input is not read, its names in another code page.
bool READ_NAMES(int handle, SOURCE at, std::vector<std::string> *names, bool *failed) {
    std::string line;
    at.number = 1;
    bool utf8 = true;
    auto take = [&] {
        if (DOS_NAMES_UTF8() && !IS_UTF8(line)) {
            DOS_HPRINTF(2,
                        "%s: %s:%ld: not UTF-8, as names must be here (in cmd, \"chcp 65001\" "
                        "before the listing)\n",
                        PROGRAM, at.label.c_str(), at.number);
            utf8 = false;
        } else if (!line.empty()) {
            TAKE_NAME(line, at, names, failed);
        }
        line.clear();
    };
    char block[65536];
    // A read gives all it is asked for until the end, so a mark is whole in the first, and a
    // shorter one is the end: a terminal's end-of-file key ends only the read it ends.
    for (bool first = true, more = true; more && utf8; first = false) {
        long n = DOS_READ(handle, block, sizeof block);
        if (n < 0) {
            DOS_HPRINTF(2, "%s: %s: %s\n", PROGRAM, at.label.c_str(), DOS_ERROR_TEXT());
            return false;
        }
        more = n == static_cast<long>(sizeof block);
        long i = 0;
        if (first && n >= 3 && memcmp(block, "\xEF\xBB\xBF", 3) == 0)
            i = 3;
        for (; i < n && utf8; i++) {
            char c = block[i];
            if (c == '\n') {
                take();
                at.number++;
            } else if (c != '\r' && c != '\0') {
                line.push_back(c);
            }
        }
    }
    if (utf8)
        take();
    return utf8;
}

// The list put where -o names it: through a temporary file of the layer's beside the file
// it names (through a symbolic link, the file the link leads to), committed and renamed over
// it. 0, or 1 with FILE as it was and nothing else left behind.
int REPLACE(const std::string &file, const std::string &list) {
    std::string shown = DOS_SHOWN(file);
    int handle = DOS_NEW_BEGIN(file.c_str());
    if (handle < 0) {
        const char *why = handle == DOS_R_SPECIAL ? "not a regular file" : DOS_ERROR_TEXT();
        DOS_HPRINTF(2, "%s: cannot replace '%s': %s\n", PROGRAM, shown.c_str(), why);
        return 1;
    }
    if (const char *failed = WRITE_ALL(handle, list)) {
        std::string why = failed;
        DOS_HPRINTF(2, "%s: cannot write '%s': %s\n", PROGRAM, DOS_NEW_NAME(), why.c_str());
        DOS_NEW_ABANDON(handle);
        return 1;
    }
    bool kept = false;
    if (DOS_NEW_COMMIT(handle, nullptr, &kept) == 0)
        return 0;
    DOS_HPRINTF(2, "%s: cannot replace '%s': %s\n", PROGRAM, shown.c_str(), DOS_ERROR_TEXT());
    return 1;
}

// A temporary file of ours that a run before this one left (killed, say), just removed.
void STALE_REMOVED(const char *name) {
    DOS_HPRINTF(2, "%s: %s: a temporary file left by an earlier run, removed\n", PROGRAM, name);
}

} // namespace

int main(int argc, char **argv) {
    // The command line first, in order, all of it before anything is read: asked for help,
    // it takes no names.
    std::vector<std::string> inputs;
    const char *output = nullptr;
    bool options = true;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!options || (arg[0] != '-' && strcmp(arg, "/?") != 0) || strcmp(arg, "-") == 0) {
            inputs.push_back(arg);
        } else if (strcmp(arg, "--") == 0) {
            options = false;
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "-?") == 0 ||
                   strcmp(arg, "/?") == 0) {
            return TELL(USAGE);
        } else if (strcmp(arg, "--version") == 0) {
            return TELL((std::string(PROGRAM) + " (kvautils) " + KVA_VERSION + "\n").c_str());
        } else if (strcmp(arg, "-o") == 0) {
            if (i + 1 == argc)
                return USAGE_ERROR("-o", "a file name must follow");
            if (output != nullptr)
                return USAGE_ERROR("-o", "given twice");
            output = argv[++i];
            // Beside it goes its temporary file, removed as an entry of the directory.
            if (strpbrk(output, "/\\") != nullptr || output[0] == '\0')
                return USAGE_ERROR(output, "not a file of the current directory");
        } else {
            return USAGE_ERROR(arg, "unknown option");
        }
    }
    // Typed names would be awaited with no prompt: ask for them to be given instead.
    if (inputs.empty() && DOS_IS_DEVICE(0)) {
        DOS_HPRINTF(2, "%s", USAGE);
        return 2;
    }
    if (inputs.empty())
        inputs.push_back("-");

    // Every input is read and every problem told of, then nothing is written if there was one.
    std::vector<std::string> names;
    bool failed = false;
    for (const std::string &input : inputs) {
        bool standard = input == "-";
        int handle = standard ? 0 : DOS_OPEN_HOST(input.c_str());
        SOURCE at = {standard ? "standard input" : DOS_SHOWN(input), 1, output};
        if (handle < 0) {
            DOS_HPRINTF(2, "%s: %s: %s\n", PROGRAM, at.label.c_str(), DOS_ERROR_TEXT());
            failed = true;
            continue;
        }
        if (!READ_NAMES(handle, at, &names, &failed))
            failed = true;
        if (!standard)
            DOS_CLOSE(handle);
    }
    if (failed)
        return 1;
    // A list of no names builds nothing ("filevet -57" refuses it): an empty input is far
    // more likely the wrong file than what was meant.
    if (names.empty()) {
        DOS_HPRINTF(2, "%s: no file names given; nothing written\n", PROGRAM);
        return 1;
    }

    std::string list;
    list.reserve(names.size() * RECORD_SIZE);
    for (const std::string &name : names) {
        list += name;
        list.append(RECORD_SIZE - name.size(), '\0');
    }
    if (output != nullptr) {
        DOS_ON_STALE(STALE_REMOVED);
        return REPLACE(output, list);
    }
    bool gone = false;
    if (const char *why = WRITE_ALL(1, list, &gone))
        return OUTPUT_FAILED(why, gone);
    return 0;
}
