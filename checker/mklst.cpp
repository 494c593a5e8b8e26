// filevet-mklst: writes a FILEVET.LST, the list that "filevet -57" builds its database from.
//
//   filevet-mklst [-o FILE] [NAMES]...
//   filevet-mklst --help, --version
//
// Reads file names one a line (as DOS wrote them, "DATA\TEAMS.DAT", or with "/"), relative
// to the installation directory, from the NAMES files in turn ("-" is standard input) or from
// standard input when none is given, and writes one 32-byte record for each: the name, padded
// with NUL bytes to 26, then six zero bytes that the build fills with the checksum, time and
// date. A UTF-8 byte-order mark at the start of each input, every carriage return and every
// NUL byte are dropped (so DOS line ends are fine), and blank lines are skipped. A name longer
// than 25 bytes (the field holds the name and its NUL) or an input that cannot be read stops
// everything before anything is written; the exit status is 1.
//
// With -o FILE the list goes to a temporary file beside FILE (FILEVET.$00 to FILEVET.$99, the
// first free, locked while it exists), is put on the disk and then renamed over FILE: a run
// that fails at any step, or ends by a signal, leaves FILE as it was and removes what it
// made. Without it the records go to standard output.
//
// The records pass through the DOS handles unchanged; the messages are the host's text, on
// standard error, one line a failure: "filevet-mklst: entry: reason".
#include "../dos/dos.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum { RECORD_SIZE = 32, LONGEST_NAME = 25 };

const char *const PROGRAM = "filevet-mklst";

const char *const USAGE =
    "Usage: filevet-mklst [-o FILE] [NAMES]...\n"
    "Write the FILEVET.LST that \"filevet -57\" builds FILEVET.DAT from: one 32-byte\n"
    "record for each file name in the NAMES files in turn, one a line, or in\n"
    "standard input when no NAMES is given (\"-\" is standard input too).\n"
    "\n"
    "  -o FILE    write the list to FILE, a file of the current directory, which is\n"
    "             replaced only once all of the list is on the disk (without -o,\n"
    "             the list goes to standard output)\n"
    "  --help     display this help and exit\n"
    "  --version  output version information and exit\n"
    "\n"
    "A name may have at most 25 bytes; given a longer one, nothing is written.\n"
    "Exit status: 0 the list written; 1 a name too long, or an input or the output\n"
    "that could not be read or written; 2 a command line not understood.\n";

// The reason of a write that failed: the system's, or a full disk for one that stopped short.
const char *WRITE_ALL(int handle, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        unsigned want = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1 << 20));
        long n = DOS_WRITE(handle, bytes.data() + done, want);
        if (n < 0)
            return DOS_ERROR_TEXT();
        if (n == 0)
            return "No space left on device";
        done += static_cast<size_t>(n);
    }
    return nullptr;
}

// A name as a message shows it: control bytes as "?", so that none reaches the terminal.
std::string SHOWN(const std::string &name) {
    std::string shown = name;
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

// Text on standard output, or a line on standard error saying why not: the exit status.
int TELL(const char *text) {
    if (DOS_HPRINTF(1, "%s", text) == 0)
        return 0;
    const char *why = DOS_OUTPUT_ERROR();
    DOS_HPRINTF(2, "%s: standard output: %s\n", PROGRAM, why ? why : "Input/output error");
    return 1;
}

// A command line refused: one line, and nothing read or written.
int USAGE_ERROR(const char *entry, const char *reason) {
    DOS_HPRINTF(2, "%s: %s: %s (see %s --help)\n", PROGRAM, SHOWN(entry).c_str(), reason, PROGRAM);
    return 2;
}

// The names of one input to its end, each line without carriage returns and NUL bytes, the
// blank lines skipped, a last line needing no line feed; a byte-order mark at its start is
// dropped. Every name too long is told of. False when the input cannot be read to its end.
bool READ_NAMES(int handle, const std::string &label, std::vector<std::string> *names,
                bool *too_long) {
    std::string line;
    long number = 1;
    auto take = [&] {
        if (line.size() > LONGEST_NAME) {
            DOS_HPRINTF(2, "%s: %s:%ld: '%s': %u bytes long; a name may have at most %d\n", PROGRAM,
                        label.c_str(), number, SHOWN(line).c_str(),
                        static_cast<unsigned>(line.size()), LONGEST_NAME);
            *too_long = true;
        } else if (!line.empty()) {
            names->push_back(line);
        }
        line.clear();
    };
    char block[65536];
    // A read gives all it is asked for until the end, so a mark is whole in the first, and a
    // shorter one is the end: a terminal's end-of-file key ends only the read it ends.
    for (bool first = true, more = true; more; first = false) {
        long n = DOS_READ(handle, block, sizeof block);
        if (n < 0) {
            DOS_HPRINTF(2, "%s: %s: %s\n", PROGRAM, label.c_str(), DOS_ERROR_TEXT());
            return false;
        }
        more = n == static_cast<long>(sizeof block);
        long i = 0;
        if (first && n >= 3 && memcmp(block, "\xEF\xBB\xBF", 3) == 0)
            i = 3;
        for (; i < n; i++) {
            char c = block[i];
            if (c == '\n') {
                take();
                number++;
            } else if (c != '\r' && c != '\0') {
                line.push_back(c);
            }
        }
    }
    take();
    return true;
}

// The list put where -o names it: through a temporary file of the layer's beside the file
// it names (through a symbolic link, the file the link leads to), committed and renamed over
// it. 0, or 1 with FILE as it was and nothing else left behind.
int REPLACE(const std::string &file, const std::string &list) {
    std::string shown = SHOWN(file);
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
        if (!options || arg[0] != '-' || strcmp(arg, "-") == 0) {
            inputs.push_back(arg);
        } else if (strcmp(arg, "--") == 0) {
            options = false;
        } else if (strcmp(arg, "--help") == 0) {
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
        int handle = standard ? 0 : DOS_OPEN(input.c_str(), DOS_READ_ONLY);
        std::string label = standard ? "standard input" : SHOWN(input);
        if (handle < 0) {
            DOS_HPRINTF(2, "%s: %s: %s\n", PROGRAM, label.c_str(), DOS_ERROR_TEXT());
            failed = true;
            continue;
        }
        if (!READ_NAMES(handle, label, &names, &failed))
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
    if (const char *why = WRITE_ALL(1, list)) {
        DOS_HPRINTF(2, "%s: standard output: %s\n", PROGRAM, why);
        return 1;
    }
    return 0;
}
