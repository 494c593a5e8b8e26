// SAVEHUNT: finds the saved games in the current directory and deletes them.
//
//   savehunt               ask, then delete the saved games found here
//   savehunt -dNAME        ask, then delete the one saved-game directory NAME (-d NAME too)
//   savehunt -y            answer yes to every question and print nothing (with either)
//   savehunt -n            list what a yes would delete, in its order, and delete nothing
//                          (--dry-run too)
//   savehunt --help (-h, -?, /?), --version
//
// Options begin with "-" or "/"; only the letter after it counts, in either case. The
// options of more than a letter count only as spelled here, wherever they stand. Any other
// argument is refused before anything is done: the program works in the current directory
// only, and a word or a path taken for nothing (or, after "/", for a switch) would delete
// the saved games of the wrong place.
// Exit status: 0 done (nothing found, the question declined, or all deleted); 1 the
// directory of -d was not found, a directory could not be read, or something could not be
// deleted (in a dry run: would stay); 2 an argument was refused, or output could not be
// written.
#include "../dos/dos.h"

#include <cstring>
#include <string>

namespace {

int16_t CHECKMODE = 0;        // 1: delete the single directory named with -d
uint8_t BATCHMODE = 0;        // 1: every answer is yes and nothing goes to standard output
char DIRMASK[81] = "game*.*"; // the saved-game directories; the -d name in CHECKMODE
char FILEMASK[14] = "*.*";    // what CLEAN_DIR deletes, set by each caller before each call
long LEFTOVER = 0;            // entries that were to be deleted and are still there
bool DRYRUN = false;          // what would be deleted is listed instead, with -y too
const char *SHOW = nullptr;   // "--help" or "--version": shown, and nothing else done
const char *CWD = "";         // the current directory, as messages name it

// One line on standard error for a failure: what could not be done to which entry, and the
// system's reason (taken by the caller at once after the failing call). Said in batch mode
// too: -y silences the dialogue, not what went wrong.
void SAY(const char *what, const std::string &name, const std::string &why) {
    DOS_HPRINTF(2, "savehunt: %s '%s': %s\n", what, name.c_str(), why.c_str());
}

// The answer to the question just printed: the first key, yes only for y or Y. A question
// that could not be written is not answered: nothing is deleted on a yes to what was not
// shown.
bool ANSWER_YES() {
    if (BATCHMODE)
        return true;
    if (DOS_FLUSH() != 0)
        return false;
    int c = DOS_GETCHAR();
    DOS_PRINTF("\r\n");
    return c == 'y' || c == 'Y';
}

// A path rather than a switch: on POSIX "/" begins an absolute path as well as a switch, and
// one with a further "/" in it (or "/" alone) can only be a path.
bool IS_PATH(const char *arg) {
#ifdef _WIN32
    (void)arg;
    return false;
#else
    return arg[0] == '/' && (arg[1] == '\0' || strchr(arg + 1, '/') != nullptr);
#endif
}

// An option: "-" and anything, or "/" and a switch.
bool IS_OPTION(const char *arg) {
    return arg[0] == '-' || (arg[0] == '/' && !IS_PATH(arg));
}

// Reads every argument before anything is done; false when one was refused (each refused one
// is said on standard error).
bool PARSE_OPTIONS(int argc, char **argv) {
    bool good = true;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] == '-' && arg[1] == '-') {
            if (strcmp(arg, "--dry-run") == 0) {
                DRYRUN = true;
            } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "--version") == 0) {
                if (SHOW == nullptr)
                    SHOW = arg;
            } else {
                DOS_HPRINTF(2, "savehunt: unrecognized option '%s'\n", arg);
                good = false;
            }
            continue;
        }
        if (!IS_OPTION(arg)) {
            DOS_HPRINTF(2,
                        "savehunt: '%s': not an option (savehunt works in the current "
                        "directory)\n",
                        arg);
            good = false;
            continue;
        }
        switch (arg[1]) {
        case 'y':
        case 'Y':
            BATCHMODE = 1;
            break;
        case 'd':
        case 'D':
            // The name follows the letter, or when nothing does is the next argument, unless
            // that is an option: "-d -y" is the two options, as ever.
            memset(DIRMASK, 0, sizeof DIRMASK);
            strncpy(DIRMASK,
                    arg[2] == '\0' && i + 1 < argc && !IS_OPTION(argv[i + 1]) ? argv[++i] : arg + 2,
                    13);
            CHECKMODE = 1;
            break;
        case 'n':
        case 'N':
            DRYRUN = true;
            break;
        case 'h':
        case 'H':
        case '?':
            if (SHOW == nullptr)
                SHOW = "--help";
            break;
        default:
            DOS_HPRINTF(2, "savehunt: invalid option '%s'\n", arg);
            good = false;
        }
    }
    return good;
}

// A search that found nothing because the directory could not be read.
bool UNREADABLE(int found) {
    return found != 0 && DOS_EXTENDED_ERROR() != DOS_E_NOT_FOUND;
}

// Deletes the files matching FILEMASK in dir ("." or a subdirectory of this one); a dry run
// lists them instead, by their path from here, through the same search. False when dir could
// not be entered or read, which is said; what could not be deleted is said and counted.
bool CLEAN_DIR(const char *dir) {
    bool here = strcmp(dir, ".") == 0;
    std::string shown = here ? CWD : dir; // the directory as messages name it
    if (DOS_CHDIR(dir) != 0) {
        SAY("cannot open directory", shown, DOS_ERROR_TEXT());
        return false;
    }
    std::string from = here ? "" : shown + "/"; // a file's path from here
    FIND_RECORD rec;
    int r = DOS_FINDFIRST(FILEMASK, DOS_FILES, &rec);
    bool read = !UNREADABLE(r);
    if (!read)
        SAY("cannot read directory", shown, DOS_ERROR_TEXT());
    for (; r == 0; r = DOS_FINDNEXT(&rec)) {
        const char *name = rec.NAME.c_str();
        if (DRYRUN) {
            DOS_PRINTF("Would remove %s%s\n", from.c_str(), name);
            continue;
        }
        if (!BATCHMODE)
            DOS_PRINTF("Removing %s\n", name);
        DOS_MAKE_WRITABLE(name);
        if (DOS_DELETE(name) != 0) {
            std::string why = DOS_ERROR_TEXT();
            if (DOS_EXISTS(name)) {
                SAY("cannot remove", from + name, why);
                LEFTOVER++;
            }
        }
    }
    if (!here)
        DOS_CHDIR("..");
    return read;
}

// CLEAN_DIR of the current directory itself: whatever it could not read stays.
void CLEAN_HERE() {
    if (!CLEAN_DIR("."))
        LEFTOVER++;
}

// The first subdirectory of dir, which keeps dir once its files are gone: one is never
// entered, so never emptied. "" when there is none; false when dir could not be entered or
// read, which is said.
bool SUBDIR_OF(const char *dir, std::string *sub) {
    if (DOS_CHDIR(dir) != 0) {
        SAY("cannot open directory", dir, DOS_ERROR_TEXT());
        return false;
    }
    sub->clear();
    FIND_RECORD rec;
    int r = DOS_FINDFIRST("*.*", DOS_FILES_AND_DIRS, &rec);
    bool read = !UNREADABLE(r);
    if (!read)
        SAY("cannot read directory", dir, DOS_ERROR_TEXT());
    for (; r == 0 && sub->empty(); r = DOS_FINDNEXT(&rec))
        if (rec.ATTRIB & DOS_A_SUBDIR)
            *sub = rec.NAME;
    DOS_CHDIR("..");
    return read;
}

// A dry run's word on a directory whose files CLEAN_DIR has listed (read: whether it could):
// it would be removed, or it would stay, and why. What stays counts, as in the real run.
void DRY_REMOVE_DIR(const char *name, bool read) {
    std::string sub;
    if (!read || !SUBDIR_OF(name, &sub)) {
        DOS_PRINTF("Could not read %s directory.\n", name);
        LEFTOVER++;
    } else if (!sub.empty()) {
        DOS_PRINTF("Would keep %s directory: it holds %s/%s\n", name, name, sub.c_str());
        LEFTOVER++;
    } else {
        DOS_PRINTF("Would remove %s directory\n", name);
    }
}

// Removes the directory CLEAN_DIR has emptied. False when it is still there, which is said.
bool REMOVE_DIR(const char *name) {
    if (DOS_RMDIR(name) == 0)
        return true;
    std::string why = DOS_ERROR_TEXT();
    if (!DOS_EXISTS(name))
        return true;
    SAY("cannot remove", name, why);
    return false;
}

// A search of the current directory that could not read it: said, and what it was to find
// stays.
bool SEARCH_FAILED(int found) {
    if (!UNREADABLE(found))
        return false;
    SAY("cannot read directory", CWD, DOS_ERROR_TEXT());
    LEFTOVER++;
    return true;
}

// Saved games are a directory matching "game????" (any of them, not only the first
// match), or a file "game.sav". -1: the directory could not be read, which is said.
int FIND_GAMES() {
    FIND_RECORD rec;
    int r = DOS_FINDFIRST("game????", DOS_FILES_AND_DIRS, &rec);
    if (SEARCH_FAILED(r))
        return -1;
    for (; r == 0; r = DOS_FINDNEXT(&rec))
        if (rec.ATTRIB & DOS_A_SUBDIR)
            return 1;
    r = DOS_FINDFIRST("game.sav", DOS_FILES, &rec);
    if (SEARCH_FAILED(r))
        return -1;
    return r == 0 ? 1 : 0;
}

void DEL_GAMES() {
    strcpy(FILEMASK, "game.*");
    CLEAN_HERE();
    FIND_RECORD rec;
    int r = DOS_FINDFIRST("quarn.com", DOS_FILES, &rec);
    if (!SEARCH_FAILED(r) && r == 0) {
        strcpy(FILEMASK, "kolby.out");
        CLEAN_HERE();
        strcpy(FILEMASK, "ferin.dat");
        CLEAN_HERE();
    }
    r = DOS_FINDFIRST(DIRMASK, DOS_FILES_AND_DIRS, &rec);
    SEARCH_FAILED(r);
    for (; r == 0; r = DOS_FINDNEXT(&rec)) {
        if (!(rec.ATTRIB & DOS_A_SUBDIR))
            continue;
        const char *name = rec.NAME.c_str();
        if (!BATCHMODE && !DRYRUN)
            DOS_PRINTF("Removing %s directory...\n", name);
        strcpy(FILEMASK, "*.*");
        bool read = CLEAN_DIR(name);
        // Subdirectories are not entered: a directory holding one stays. One that could not
        // be entered is tried all the same.
        if (DRYRUN)
            DRY_REMOVE_DIR(name, read);
        else if (!REMOVE_DIR(name))
            LEFTOVER++;
    }
}

// -d: the directory qualifies when a directory here has that name, ignoring case; a pattern
// never does. Of several, the one spelled exactly so, else the first. The entry found is the
// one deleted, by its name on disk.
int DELETE_ONE_DIRECTORY() {
    FIND_RECORD rec;
    std::string name;
    int r = DOS_FINDFIRST(DIRMASK, DOS_FILES_AND_DIRS, &rec);
    if (SEARCH_FAILED(r)) {
        if (!BATCHMODE)
            DOS_PRINTF("\r\nCould not read %s directory.\n\r", CWD);
        return 1;
    }
    for (; r == 0; r = DOS_FINDNEXT(&rec))
        if ((rec.ATTRIB & DOS_A_SUBDIR) && DOS_STRICMP(rec.NAME.c_str(), DIRMASK) == 0 &&
            (name.empty() || rec.NAME == DIRMASK))
            name = rec.NAME;
    if (name.empty()) {
        if (!BATCHMODE)
            DOS_PRINTF("\r\nCould not find %s directory.\n\r", DIRMASK);
        else // the one word a batch run has of it
            SAY("cannot remove", DIRMASK, "No such directory");
        return 1;
    }
    if (DRYRUN) {
        strcpy(FILEMASK, "*.*");
        DRY_REMOVE_DIR(name.c_str(), CLEAN_DIR(name.c_str()));
        if (!BATCHMODE)
            DOS_PRINTF("\r\nDry run: %s has not been deleted.\n\r", DIRMASK);
        return LEFTOVER != 0 ? 1 : 0;
    }
    if (!BATCHMODE)
        DOS_PRINTF("Do you wish to delete directory %s (y/n)?", DIRMASK);
    if (!ANSWER_YES())
        return 0;
    if (!BATCHMODE)
        DOS_PRINTF("\r\nRemoving %s...\r\n", DIRMASK);
    strcpy(FILEMASK, "*.*");
    CLEAN_DIR(name.c_str());
    if (!REMOVE_DIR(name.c_str())) {
        if (!BATCHMODE)
            DOS_PRINTF("\r\n%s could not be deleted.\n\r", DIRMASK);
        return 1;
    }
    if (!BATCHMODE)
        DOS_PRINTF("\r\n%s has been deleted.\n\r", DIRMASK);
    return 0;
}

// The saved games of the current directory: found, asked about, deleted.
int DELETE_GAMES() {
    int found = FIND_GAMES();
    if (found < 0) {
        if (!BATCHMODE)
            DOS_PRINTF("Could not read %s directory.\r\n", CWD);
        return 1;
    }
    if (found == 0) {
        if (!BATCHMODE)
            DOS_PRINTF("There are no Kestrava saved games\r\nin %s directory.\r\n", CWD);
        return 0;
    }
    if (!BATCHMODE)
        DOS_PRINTF("Kestrava saved games have been detected\r\nin %s directory.\r\n", CWD);
    if (DRYRUN) {
        if (!BATCHMODE)
            DOS_PRINTF("\r\n");
        DEL_GAMES();
        if (!BATCHMODE)
            DOS_PRINTF("\r\nDry run: no KVA saved games have been deleted.\n\r");
        return LEFTOVER != 0 ? 1 : 0;
    }
    if (!BATCHMODE)
        DOS_PRINTF("Do you wish to delete them (y/n)?");
    if (!ANSWER_YES())
        return 0;
    if (!BATCHMODE)
        DOS_PRINTF("\r\nRemoving saved games in %s...\r\n", CWD);
    DEL_GAMES();
    if (LEFTOVER != 0) {
        if (!BATCHMODE)
            DOS_PRINTF("\r\nSome KVA saved games could not be deleted.\n\r");
        return 1;
    }
    if (!BATCHMODE)
        DOS_PRINTF("\r\nKVA saved games have been deleted.\n\r");
    return 0;
}

void USAGE() {
    DOS_HPRINTF(1, "Usage: savehunt [-y] [-n] [-d NAME]\n"
                   "       savehunt --help | --version\n"
                   "Find the Kestrava saved games in the current directory, ask, and delete "
                   "them.\n"
                   "\n"
                   "  -y             answer yes to every question and print nothing\n"
                   "  -d NAME        delete only the directory NAME (its first 13 characters);\n"
                   "                 -dNAME too\n"
                   "  -n, --dry-run  list what a yes would delete, and delete nothing\n"
                   "  -h, --help     display this help and exit (-? and /? too)\n"
                   "      --version  output version information and exit\n"
                   "\n"
                   "A one-letter option begins with \"-\" or \"/\"; only its letter counts, in\n"
                   "either case. savehunt works in the current directory: any other argument is\n"
                   "refused.\n"
                   "Exit status: 0 done; 1 the directory of -d was not found, a directory could\n"
                   "not be read, or something could not be deleted (in a dry run: would stay);\n"
                   "2 an argument was refused, or output could not be written.\n");
}

// The status to end with: output that could not be written makes it 2, and is said unless
// its reader simply went away (savehunt -n | head).
int FINISH(int status) {
    if (DOS_FLUSH() == 0)
        return status;
    if (!DOS_OUTPUT_GONE())
        DOS_HPRINTF(2, "savehunt: write error: %s\n", DOS_OUTPUT_ERROR());
    return status > 2 ? status : 2;
}

} // namespace

int main(int argc, char **argv) {
    if (!PARSE_OPTIONS(argc, argv))
        return FINISH(2);
    if (SHOW != nullptr) {
        if (strcmp(SHOW, "--help") == 0)
            USAGE();
        else
            DOS_HPRINTF(1, "savehunt (kvautils) %s\n", KVA_VERSION);
        return FINISH(0);
    }
    CWD = DOS_GETCWD();
    if (!BATCHMODE)
        DOS_PRINTF("Kestrava saved game finder.\r\n\r\n");
    return FINISH(CHECKMODE == 1 ? DELETE_ONE_DIRECTORY() : DELETE_GAMES());
}
