// filevet-mklst: writes a FILEVET.LST, the list that "filevet -57" builds its database from.
//
//   filevet-mklst < names.txt > FILEVET.LST
//   filevet-mklst --help, --version (as the first argument)
//
// Reads file names one a line (as DOS wrote them, "DATA\TEAMS.DAT", or with "/"), relative
// to the installation directory, and writes one 32-byte record for each: the name, padded
// with NUL bytes to 26, then six zero bytes that the build fills with the checksum, time and
// date. Every carriage return and NUL byte is dropped, wherever it stands in a line (so DOS
// line ends are fine), and blank lines are skipped. A name longer than 25 bytes (the field
// holds the name and its NUL) is refused before anything is written; the exit status is 1.
//
// Bytes in and out through the DOS handles 0, 1 and 2, not the console: the records must
// pass unchanged, and the messages end in LF alone.
#include "../dos/dos.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum { RECORD_SIZE = 32, LONGEST_NAME = 25 };

const char *const USAGE =
    "Usage: filevet-mklst < NAMES > FILEVET.LST\n"
    "Write the FILEVET.LST that \"filevet -57\" builds FILEVET.DAT from: one 32-byte\n"
    "record for each file name read from standard input, one a line.\n"
    "\n"
    "  --help     display this help and exit\n"
    "  --version  output version information and exit\n"
    "\n"
    "A name may have at most 25 bytes; given a longer one, nothing is written.\n"
    "Exit status: 0 the list written; 1 a name too long.\n";

// All of bytes to the handle; false when a write fails.
bool WRITE_ALL(int handle, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        unsigned want = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1 << 20));
        long n = DOS_WRITE(handle, bytes.data() + done, want);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Standard output gets bytes, or standard error says it could not: the exit status.
int OUTPUT(const std::string &bytes) {
    if (WRITE_ALL(1, bytes))
        return 0;
    WRITE_ALL(2, "mklst: cannot write to standard output\n");
    return 1;
}

// Standard input to its end, one string a line, without carriage returns and NUL bytes and
// without the blank lines; a last line needs no line feed. False when a read fails.
bool READ_NAMES(std::vector<std::string> *names) {
    std::string line;
    char block[65536];
    for (;;) {
        long n = DOS_READ(0, block, sizeof block);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (long i = 0; i < n; i++) {
            char c = block[i];
            if (c == '\n') {
                if (!line.empty())
                    names->push_back(line);
                line.clear();
            } else if (c != '\r' && c != '\0') {
                line.push_back(c);
            }
        }
    }
    if (!line.empty())
        names->push_back(line);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    // Before anything is read: asked for help, it takes no names.
    const char *first = argc > 1 ? argv[1] : "";
    if (strcmp(first, "--help") == 0)
        return OUTPUT(USAGE);
    if (strcmp(first, "--version") == 0)
        return OUTPUT(std::string("filevet-mklst (kvautils) ") + KVA_VERSION + "\n");

    std::vector<std::string> names;
    if (!READ_NAMES(&names)) {
        WRITE_ALL(2, "mklst: cannot read the names from standard input\n");
        return 1;
    }
    // Every name too long is told of, and then nothing is written.
    bool refused = false;
    for (const std::string &name : names) {
        if (name.size() > LONGEST_NAME) {
            WRITE_ALL(2, "mklst: \"" + name + "\" is " + std::to_string(name.size()) +
                             " bytes long; a name may have at most 25\n");
            refused = true;
        }
    }
    if (refused)
        return 1;

    std::string list;
    list.reserve(names.size() * RECORD_SIZE);
    for (const std::string &name : names) {
        list += name;
        list.append(RECORD_SIZE - name.size(), '\0');
    }
    return OUTPUT(list);
}
