// SAVEHUNT: finds the saved games in the current directory and deletes them.
//
//   savehunt           ask, then delete the saved games found here
//   savehunt -dNAME    ask, then delete the one saved-game directory NAME
//   savehunt -y        answer yes to every question and print nothing (with either)
//   savehunt --dry-run list what a yes would delete, in its order, and delete nothing
//   savehunt --help, --version
//
// Options begin with "-" or "/"; only the letter after it counts, in either case. The
// options of more than a letter count only as spelled here, wherever they stand.
// Exit status: 0 done (nothing found, the question declined, or all deleted); 1 the
// directory of -d was not found, the directory could not be read, or something could not be
// deleted.
#include "../dos/dos.h"

#include <cstring>
#include <string>

namespace {

int16_t CHECKMODE = 0;        // 1: delete the single directory named with -d
uint8_t BATCHMODE = 0;        // 1: every answer is yes and nothing is printed
char DIRMASK[81] = "game*.*"; // the saved-game directories; the -d name in CHECKMODE
char FILEMASK[14] = "*.*";    // what CLEAN_DIR deletes, set by each caller before each call
long LEFTOVER = 0;            // entries that were to be deleted and are still there
uint8_t DRYRUN = 0;           // 1: what would be deleted is listed instead, with -y too
const char *SHOW = nullptr;   // "--help" or "--version": shown, and nothing else done

const int FILES = 0x27, FILES_AND_DIRS = 0x37;

// The answer to the question just printed: the first key, yes only for y or Y.
bool ANSWER_YES() {
    if (BATCHMODE)
        return true;
    int c = DOS_GETCHAR();
    DOS_PRINTF("\r\n");
    return c == 'y' || c == 'Y';
}

void PARSE_OPTIONS(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--dry-run") == 0)
            DRYRUN = 1;
        if (SHOW == nullptr && (strcmp(arg, "--help") == 0 || strcmp(arg, "--version") == 0))
            SHOW = arg;
        if (arg[0] != '-' && arg[0] != '/')
            continue;
        if (arg[1] == 'y' || arg[1] == 'Y') {
            BATCHMODE = 1;
        } else if (arg[1] == 'd' || arg[1] == 'D') {
            memset(DIRMASK, 0, sizeof DIRMASK);
            strncpy(DIRMASK, arg + 2, 13);
            CHECKMODE = 1;
        }
    }
}

// Deletes the files matching FILEMASK in dir ("." or a subdirectory of this one); a dry run
// lists them instead, by their path from here, through the same search.
void CLEAN_DIR(const char *dir) {
    if (DOS_CHDIR(dir) != 0)
        return;
    bool here = strcmp(dir, ".") == 0;
    FIND_RECORD rec;
    for (int r = DOS_FINDFIRST(FILEMASK, FILES, &rec); r == 0; r = DOS_FINDNEXT(&rec)) {
        const char *name = rec.NAME.c_str();
        if (DRYRUN) {
            DOS_PRINTF("Would remove %s%s%s\n", here ? "" : dir, here ? "" : "/", name);
            continue;
        }
        if (!BATCHMODE)
            DOS_PRINTF("Removing %s\n", name);
        DOS_MAKE_WRITABLE(name);
        if (DOS_DELETE(name) != 0 && DOS_EXISTS(name))
            LEFTOVER++;
    }
    if (!here)
        DOS_CHDIR("..");
}

// Whether a subdirectory keeps dir once its files are gone: one is never entered, so never
// emptied. A directory that cannot be entered would be tried all the same.
bool KEPT_BY_SUBDIR(const char *dir) {
    if (DOS_CHDIR(dir) != 0)
        return false;
    bool kept = false;
    FIND_RECORD rec;
    for (int r = DOS_FINDFIRST("*.*", FILES_AND_DIRS, &rec); r == 0 && !kept;
         r = DOS_FINDNEXT(&rec))
        kept = (rec.ATTRIB & DOS_A_SUBDIR) != 0;
    DOS_CHDIR("..");
    return kept;
}

// Removes the directory CLEAN_DIR has emptied; a dry run lists it, unless a subdirectory keeps
// it. False when it is still there.
bool REMOVE_DIR(const char *name) {
    if (DRYRUN) {
        if (!KEPT_BY_SUBDIR(name))
            DOS_PRINTF("Would remove %s directory\n", name);
        return true;
    }
    return DOS_RMDIR(name) == 0 || !DOS_EXISTS(name);
}

// A search that found nothing because the directory could not be read.
bool UNREADABLE(int found) {
    return found != 0 && DOS_EXTENDED_ERROR() != DOS_E_NOT_FOUND;
}

// Saved games are a directory matching "game????" (any of them, not only the first
// match), or a file "game.sav". -1: the directory could not be read.
int FIND_GAMES() {
    FIND_RECORD rec;
    int r = DOS_FINDFIRST("game????", FILES_AND_DIRS, &rec);
    if (UNREADABLE(r))
        return -1;
    for (; r == 0; r = DOS_FINDNEXT(&rec))
        if (rec.ATTRIB & DOS_A_SUBDIR)
            return 1;
    r = DOS_FINDFIRST("game.sav", FILES, &rec);
    if (UNREADABLE(r))
        return -1;
    return r == 0 ? 1 : 0;
}

void DEL_GAMES() {
    strcpy(FILEMASK, "game.*");
    CLEAN_DIR(".");
    FIND_RECORD rec;
    if (DOS_FINDFIRST("quarn.com", FILES, &rec) == 0) {
        strcpy(FILEMASK, "kolby.out");
        CLEAN_DIR(".");
        strcpy(FILEMASK, "ferin.dat");
        CLEAN_DIR(".");
    }
    for (int r = DOS_FINDFIRST(DIRMASK, FILES_AND_DIRS, &rec); r == 0; r = DOS_FINDNEXT(&rec)) {
        if (!(rec.ATTRIB & DOS_A_SUBDIR))
            continue;
        const char *name = rec.NAME.c_str();
        if (!BATCHMODE && !DRYRUN)
            DOS_PRINTF("Removing %s directory...\n", name);
        strcpy(FILEMASK, "*.*");
        CLEAN_DIR(name);
        // Subdirectories are not entered: a directory holding one stays.
        if (!REMOVE_DIR(name))
            LEFTOVER++;
    }
}

// -d: the directory qualifies when a directory here has that name, ignoring case; a pattern
// never does. Of several, the one spelled exactly so, else the first. The entry found is the
// one deleted, by its name on disk.
int DELETE_ONE_DIRECTORY(const char *cwd) {
    FIND_RECORD rec;
    std::string name;
    int r = DOS_FINDFIRST(DIRMASK, FILES_AND_DIRS, &rec);
    if (UNREADABLE(r)) {
        if (!BATCHMODE)
            DOS_PRINTF("\r\nCould not read %s directory.\n\r", cwd);
        return 1;
    }
    for (; r == 0; r = DOS_FINDNEXT(&rec))
        if ((rec.ATTRIB & DOS_A_SUBDIR) && DOS_STRICMP(rec.NAME.c_str(), DIRMASK) == 0 &&
            (name.empty() || rec.NAME == DIRMASK))
            name = rec.NAME;
    if (name.empty()) {
        if (!BATCHMODE)
            DOS_PRINTF("\r\nCould not find %s directory.\n\r", DIRMASK);
        return 1;
    }
    if (DRYRUN) {
        strcpy(FILEMASK, "*.*");
        CLEAN_DIR(name.c_str());
        REMOVE_DIR(name.c_str());
        if (!BATCHMODE)
            DOS_PRINTF("\r\nDry run: %s has not been deleted.\n\r", DIRMASK);
        return 0;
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

void USAGE() {
    DOS_PRINTF("Usage: savehunt [-y] [-dNAME] [--dry-run]\n"
               "Find the Kestrava saved games in the current directory, ask, and delete them.\n"
               "\n"
               "  -y         answer yes to every question and print nothing\n"
               "  -dNAME     delete only the directory NAME (its first 13 characters)\n"
               "  --dry-run  list what a yes would delete, and delete nothing\n"
               "  --help     display this help and exit\n"
               "  --version  output version information and exit\n"
               "\n"
               "A one-letter option begins with \"-\" or \"/\"; only its letter counts, in\n"
               "either case.\n"
               "Exit status: 0 done; 1 the directory of -d was not found, the directory could\n"
               "not be read, or something could not be deleted.\n");
}

} // namespace

int main(int argc, char **argv) {
    PARSE_OPTIONS(argc, argv);
    if (SHOW != nullptr) {
        if (strcmp(SHOW, "--help") == 0)
            USAGE();
        else
            DOS_PRINTF("savehunt (kvautils) %s\n", KVA_VERSION);
        return 0;
    }
    const char *cwd = DOS_GETCWD();
    if (!BATCHMODE)
        DOS_PRINTF("Kestrava saved game finder.\r\n\r\n");
    if (CHECKMODE == 1)
        return DELETE_ONE_DIRECTORY(cwd);
    int found = FIND_GAMES();
    if (found < 0) {
        if (!BATCHMODE)
            DOS_PRINTF("Could not read %s directory.\r\n", cwd);
        return 1;
    }
    if (found == 0) {
        if (!BATCHMODE)
            DOS_PRINTF("There are no Kestrava saved games\r\nin %s directory.\r\n", cwd);
        return 0;
    }
    if (!BATCHMODE)
        DOS_PRINTF("Kestrava saved games have been detected\r\nin %s directory.\r\n", cwd);
    if (DRYRUN) {
        if (!BATCHMODE)
            DOS_PRINTF("\r\n");
        DEL_GAMES();
        if (!BATCHMODE)
            DOS_PRINTF("\r\nDry run: no KVA saved games have been deleted.\n\r");
        return 0;
    }
    if (!BATCHMODE)
        DOS_PRINTF("Do you wish to delete them (y/n)?");
    if (!ANSWER_YES())
        return 0;
    if (!BATCHMODE)
        DOS_PRINTF("\r\nRemoving saved games in %s...\r\n", cwd);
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
