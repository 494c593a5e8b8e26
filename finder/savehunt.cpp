// SAVEHUNT: finds the saved games in the current directory and deletes them.
//
//   savehunt               ask, then delete the saved games found here
//   savehunt -dNAME        ask, then delete the one saved-game directory NAME (-d NAME too)
//   savehunt -y            answer yes to every question and print nothing (with either)
//   savehunt -n            list what a yes would delete, in its order, and delete nothing
//                          (--dry-run too)
//   savehunt -t            move what a yes would delete to the trash instead (--trash too)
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
#include <vector>

namespace {

int16_t CHECKMODE = 0;        // 1: delete the single directory named with -d
uint8_t BATCHMODE = 0;        // 1: every answer is yes and nothing goes to standard output
char DIRMASK[81] = "game*.*"; // the saved-game directories; the -d name in CHECKMODE
char FILEMASK[14] = "*.*";    // what CLEAN_DIR deletes, set by each caller before each call
long LEFTOVER = 0;            // entries that were to be deleted and are still there
bool DRYRUN = false;          // what would be deleted is listed instead, with -y too
bool TRASH = false;           // what would be deleted goes to the trash instead
const char *SHOW = nullptr;   // "--help" or "--version": shown, and nothing else done
const char *CWD = "";         // the current directory, as messages name it

// One line on standard error for a failure: what could not be done to which entry, and the
// system's reason (taken by the caller at once after the failing call). Said in batch mode
// too: -y silences the dialogue, not what went wrong.
void SAY(const char *what, const std::string &name, const std::string &why) {
    DOS_HPRINTF(2, "savehunt: %s '%s': %s\n", what, name.c_str(), why.c_str());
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

// The name of a directory here as shells and users write it: "./" or ".\\" before it and "/" or
// "\\" after it (as completion adds) are dropped.
std::string AS_TYPED(const char *given) {
    std::string name = given;
    while (name.size() >= 2 && name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
        name.erase(0, 2);
    while (!name.empty() && (name.back() == '/' || name.back() == '\\'))
        name.pop_back();
    return name;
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
            } else if (strcmp(arg, "--trash") == 0) {
                TRASH = true;
            } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "--version") == 0) {
                if (SHOW == nullptr)
                    SHOW = arg;
            } else {
                DOS_HPRINTF(2, "savehunt: unrecognized option '%s'\n", DOS_SHOWN(arg).c_str());
                good = false;
            }
            continue;
        }
        if (!IS_OPTION(arg)) {
            DOS_HPRINTF(2,
                        "savehunt: '%s': not an option (savehunt works in the current "
                        "directory)\n",
                        DOS_SHOWN(arg).c_str());
            good = false;
            continue;
        }
        switch (arg[1]) {
        case 'y':
        case 'Y':
            BATCHMODE = 1;
            break;
        case 'd':
        case 'D': {
            // The name follows the letter, or when nothing does is the next argument, unless
            // that is an option: "-d -y" is the two options, and a -d that names nothing.
            const char *given =
                arg[2] == '\0' && i + 1 < argc && !IS_OPTION(argv[i + 1]) ? argv[++i] : arg + 2;
            std::string name = AS_TYPED(given);
            if (name.empty()) {
                DOS_HPRINTF(2, "savehunt: option '%s' needs a directory name\n",
                            DOS_SHOWN(arg).c_str());
                good = false;
                break;
            }
            memset(DIRMASK, 0, sizeof DIRMASK);
            strncpy(DIRMASK, name.c_str(), 13);
            CHECKMODE = 1;
            break;
        }
        case 't':
        case 'T':
            TRASH = true;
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
            DOS_HPRINTF(2, "savehunt: invalid option '%s'\n", DOS_SHOWN(arg).c_str());
            good = false;
        }
    }
    return good;
}

// A search that found nothing because the directory could not be read.
bool UNREADABLE(int found) {
    return found != 0 && DOS_EXTENDED_ERROR() != DOS_E_NOT_FOUND;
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

// What a yes does, worked out once by one walk of the directory, before anything is asked:
// the dry run shows it, the question lists it, the real run carries it out. An entry that
// comes to stand after the walk was never shown, so it is never deleted.
struct PLANNED {
    std::string name;               // as on disk
    bool dir = false;               // a saved-game directory, with its files
    std::vector<std::string> files; // a directory's files, in search order
    std::string holds;              // its first subdirectory, never entered: it keeps it
    bool unread = false;            // it could not be entered or read, which was said
    bool stays() const { return unread || !holds.empty(); }
};
std::vector<PLANNED> PLAN;

// The files matching FILEMASK in the current directory, planned in search order.
void PLAN_FILES() {
    FIND_RECORD rec;
    int r = DOS_FINDFIRST(FILEMASK, DOS_FILES, &rec);
    if (SEARCH_FAILED(r))
        return;
    for (; r == 0; r = DOS_FINDNEXT(&rec)) {
        PLANNED p;
        p.name = rec.NAME;
        PLAN.push_back(p);
    }
}

// A saved-game directory and its files: entered, read once, left. What cannot be entered or
// read is said, and the directory is planned as one that stays.
void PLAN_DIR(const std::string &name) {
    PLANNED p;
    p.name = name;
    p.dir = true;
    if (DOS_CHDIR(name.c_str()) != 0) {
        SAY("cannot open directory", name, DOS_ERROR_TEXT());
        p.unread = true;
        PLAN.push_back(p);
        return;
    }
    FIND_RECORD rec;
    int r = DOS_FINDFIRST("*.*", DOS_FILES_AND_DIRS, &rec);
    if (UNREADABLE(r)) {
        SAY("cannot read directory", name, DOS_ERROR_TEXT());
        p.unread = true;
    }
    for (; r == 0; r = DOS_FINDNEXT(&rec)) {
        if (!(rec.ATTRIB & DOS_A_SUBDIR))
            p.files.push_back(rec.NAME);
        else if (p.holds.empty())
            p.holds = rec.NAME;
    }
    DOS_CHDIR("..");
    PLAN.push_back(p);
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

// The saved games of the current directory, planned: the loose files, the marker's two, and
// every directory matching DIRMASK with its files.
void PLAN_GAMES() {
    strcpy(FILEMASK, "game.*");
    PLAN_FILES();
    FIND_RECORD rec;
    int r = DOS_FINDFIRST("quarn.com", DOS_FILES, &rec);
    if (!SEARCH_FAILED(r) && r == 0) {
        strcpy(FILEMASK, "kolby.out");
        PLAN_FILES();
        strcpy(FILEMASK, "ferin.dat");
        PLAN_FILES();
    }
    r = DOS_FINDFIRST(DIRMASK, DOS_FILES_AND_DIRS, &rec);
    SEARCH_FAILED(r);
    std::vector<std::string> dirs; // each entered after the search, not inside it
    for (; r == 0; r = DOS_FINDNEXT(&rec))
        if (rec.ATTRIB & DOS_A_SUBDIR)
            dirs.push_back(rec.NAME);
    for (const std::string &d : dirs)
        PLAN_DIR(d);
}

// A directory that goes to the trash as one entry: the real run would remove it whole.
bool WHOLE(const PLANNED &p) {
    return TRASH && p.dir && !p.stays();
}

// The dry run: the plan on standard output, in the order the real run takes it. What would
// stay counts, as in the real run.
void SHOW_PLAN() {
    const char *verb = TRASH ? "Would move" : "Would remove";
    const char *to = TRASH ? " to the trash" : "";
    for (const PLANNED &p : PLAN) {
        const char *name = p.name.c_str();
        if (!p.dir) {
            DOS_PRINTF("%s %s%s\n", verb, name, to);
            continue;
        }
        if (WHOLE(p)) {
            DOS_PRINTF("%s %s directory%s\n", verb, name, to);
            continue;
        }
        for (const std::string &f : p.files)
            DOS_PRINTF("%s %s/%s%s\n", verb, name, f.c_str(), to);
        if (p.unread) {
            DOS_PRINTF("Could not read %s directory.\n", name);
            LEFTOVER++;
        } else if (!p.holds.empty()) {
            DOS_PRINTF("Would keep %s directory: it holds %s/%s\n", name, name, p.holds.c_str());
            LEFTOVER++;
        } else {
            DOS_PRINTF("Would remove %s directory\n", name);
        }
    }
}

// Whether the question is put to someone at a terminal, who is told first what a yes does.
bool AT_TERMINAL() {
    return !BATCHMODE && DOS_IS_DEVICE(0);
}

// Before the question on a terminal: the plan, a line an entry, on standard error (standard
// output keeps the original's dialogue). A directory is told by the count of its files, and
// one that stays says why. Past LIST_LINES lines, the rest is counted.
const size_t LIST_LINES = 20;
void TELL_PLAN() {
    DOS_HPRINTF(2, TRASH ? "A yes moves to the trash:\n" : "A yes deletes, for good:\n");
    size_t shown = 0;
    for (const PLANNED &p : PLAN) {
        if (shown++ >= LIST_LINES)
            continue;
        if (!p.dir) {
            DOS_HPRINTF(2, "  %s\n", p.name.c_str());
            continue;
        }
        size_t n = p.files.size();
        std::string count = std::to_string(n) + (n == 1 ? " file" : " files");
        if (p.unread)
            DOS_HPRINTF(2, "  %s directory: stays, it could not be read\n", p.name.c_str());
        else if (!p.holds.empty())
            DOS_HPRINTF(2, "  %s directory: %s; the directory stays, it holds %s/%s\n",
                        p.name.c_str(), count.c_str(), p.name.c_str(), p.holds.c_str());
        else
            DOS_HPRINTF(2, "  %s directory: %s\n", p.name.c_str(), count.c_str());
    }
    if (shown > LIST_LINES)
        DOS_HPRINTF(2, "  ... and %lu more\n", static_cast<unsigned long>(shown - LIST_LINES));
}

// The answer to the question just printed: the first key, yes only for y or Y. A question
// that could not be written is not answered: nothing is deleted on a yes to what was not
// shown. When the answer is typed at a terminal and standard output goes elsewhere, the
// question is put on standard error too, where it is seen; so is a no, on a terminal.
bool ASK(const char *question) {
    if (BATCHMODE)
        return true;
    DOS_PRINTF("%s", question);
    if (DOS_FLUSH() != 0)
        return false;
    bool elsewhere = AT_TERMINAL() && !DOS_IS_DEVICE(1);
    if (elsewhere)
        DOS_HPRINTF(2, "%s ", question);
    int c = DOS_GETCHAR();
    DOS_PRINTF("\r\n");
    bool yes = c == 'y' || c == 'Y';
    if (!yes && AT_TERMINAL())
        DOS_HPRINTF(2, "savehunt: nothing deleted\n");
    return yes;
}

// Moves an entry of the current directory to the trash; false when it stays, which is said.
// One that has gone meanwhile is not missed, as a deletion does not miss it.
bool TRASH_ENTRY(const char *name, const std::string &shown) {
    if (DOS_TRASH(name) == 0)
        return true;
    std::string why = DOS_ERROR_TEXT();
    if (!DOS_EXISTS(name))
        return true;
    SAY("cannot move to the trash", shown, why);
    return false;
}

// Deletes one file of the current directory (shown is its path from where the run began),
// or moves it to the trash. What stays is said and counted.
void REMOVE_FILE(const std::string &name, const std::string &shown) {
    if (TRASH) {
        if (!BATCHMODE)
            DOS_PRINTF("Moving %s to the trash\n", shown.c_str());
        if (!TRASH_ENTRY(name.c_str(), shown))
            LEFTOVER++;
        return;
    }
    if (!BATCHMODE)
        DOS_PRINTF("Removing %s\n", name.c_str());
    DOS_MAKE_WRITABLE(name.c_str());
    if (DOS_DELETE(name.c_str()) != 0) {
        std::string why = DOS_ERROR_TEXT();
        if (DOS_EXISTS(name.c_str())) {
            SAY("cannot remove", shown, why);
            LEFTOVER++;
        }
    }
}

// Removes a directory its files have gone from. False when it is still there, which is said.
bool REMOVE_DIR(const char *name) {
    if (DOS_RMDIR(name) == 0)
        return true;
    std::string why = DOS_ERROR_TEXT();
    if (!DOS_EXISTS(name))
        return true;
    SAY("cannot remove", name, why);
    return false;
}

// Whether the directory holds exactly the files given and nothing else, as it stands now:
// only then may it go to the trash as one entry, with nothing in it that was not shown.
bool HOLDS_ONLY(const std::string &dir, const std::vector<std::string> &files) {
    if (DOS_CHDIR(dir.c_str()) != 0)
        return false;
    FIND_RECORD rec;
    size_t seen = 0;
    int r = DOS_FINDFIRST("*.*", DOS_FILES_AND_DIRS, &rec);
    bool same = !UNREADABLE(r);
    for (; r == 0 && same; r = DOS_FINDNEXT(&rec), seen++)
        same = !(rec.ATTRIB & DOS_A_SUBDIR) && seen < files.size() && rec.NAME == files[seen];
    DOS_CHDIR("..");
    return same && seen == files.size();
}

// A saved-game directory as planned: its files deleted and it removed. To the trash, one the
// real run removes whole goes as one entry, when it holds just what was shown; else its files
// go one by one, and it follows them only when nothing is left in it. False when it stays.
bool CARRY_OUT_DIR(const PLANNED &p) {
    const char *name = p.name.c_str();
    if (WHOLE(p) && HOLDS_ONLY(p.name, p.files)) {
        if (!BATCHMODE)
            DOS_PRINTF("Moving %s directory to the trash\n", name);
        return TRASH_ENTRY(name, p.name);
    }
    if (!BATCHMODE && !TRASH && CHECKMODE == 0)
        DOS_PRINTF("Removing %s directory...\n", name);
    if (!p.unread) {
        if (DOS_CHDIR(name) != 0) {
            SAY("cannot open directory", p.name, DOS_ERROR_TEXT());
        } else {
            for (const std::string &f : p.files)
                REMOVE_FILE(f, p.name + "/" + f);
            DOS_CHDIR("..");
        }
    }
    // Subdirectories are never entered: a directory holding one stays. One that could not be
    // entered is tried all the same.
    if (!TRASH)
        return REMOVE_DIR(name);
    if (!p.stays() && HOLDS_ONLY(p.name, {}))
        return TRASH_ENTRY(name, p.name);
    SAY("cannot move to the trash", p.name, "Directory not empty");
    return false;
}

// The plan carried out, in its order.
void CARRY_OUT() {
    for (const PLANNED &p : PLAN) {
        if (!p.dir)
            REMOVE_FILE(p.name, p.name);
        else if (!CARRY_OUT_DIR(p))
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
    PLAN_DIR(name);
    if (DRYRUN) {
        SHOW_PLAN();
        if (!BATCHMODE)
            DOS_PRINTF("\r\nDry run: %s has not been deleted.\n\r", DIRMASK);
        return LEFTOVER != 0 ? 1 : 0;
    }
    if (AT_TERMINAL())
        TELL_PLAN();
    std::string question = std::string("Do you wish to delete directory ") + DIRMASK + " (y/n)?";
    if (!ASK(question.c_str()))
        return 0;
    if (!BATCHMODE)
        DOS_PRINTF("\r\nRemoving %s...\r\n", DIRMASK);
    if (!CARRY_OUT_DIR(PLAN[0])) {
        if (!BATCHMODE)
            DOS_PRINTF("\r\n%s could not be deleted.\n\r", DIRMASK);
        return 1;
    }
    if (!BATCHMODE && TRASH)
        DOS_PRINTF("\r\n%s has been moved to the trash.\n\r", DIRMASK);
    else if (!BATCHMODE)
        DOS_PRINTF("\r\n%s has been deleted.\n\r", DIRMASK);
    return LEFTOVER != 0 ? 1 : 0;
}

// The saved games of the current directory: found, planned, asked about, deleted.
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
    PLAN_GAMES();
    if (DRYRUN) {
        if (!BATCHMODE)
            DOS_PRINTF("\r\n");
        SHOW_PLAN();
        if (!BATCHMODE)
            DOS_PRINTF("\r\nDry run: no KVA saved games have been deleted.\n\r");
        return LEFTOVER != 0 ? 1 : 0;
    }
    if (AT_TERMINAL())
        TELL_PLAN();
    if (!ASK("Do you wish to delete them (y/n)?"))
        return 0;
    if (!BATCHMODE)
        DOS_PRINTF("\r\nRemoving saved games in %s...\r\n", CWD);
    CARRY_OUT();
    if (LEFTOVER != 0) {
        if (!BATCHMODE)
            DOS_PRINTF("\r\nSome KVA saved games could not be deleted.\n\r");
        return 1;
    }
    if (!BATCHMODE && TRASH)
        DOS_PRINTF("\r\nKVA saved games have been moved to the trash.\n\r");
    else if (!BATCHMODE)
        DOS_PRINTF("\r\nKVA saved games have been deleted.\n\r");
    return 0;
}

void USAGE() {
    DOS_HPRINTF(1, "Usage: savehunt [-y] [-n] [-t] [-d NAME]\n"
                   "       savehunt --help | --version\n"
                   "Find the Kestrava saved games in the current directory, ask, and delete "
                   "them.\n"
                   "\n"
                   "  -y             answer yes to every question and print nothing\n"
                   "  -d NAME        delete only the directory NAME here (its first 13\n"
                   "                 characters; -dNAME, NAME/ and ./NAME too)\n"
                   "  -n, --dry-run  list what a yes would delete, and delete nothing\n"
                   "  -t, --trash    move it to the trash instead, from where it can be restored\n"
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
