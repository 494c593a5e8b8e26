// SAVEHUNT end to end: the built program in a scratch directory, standard input given, the
// console output compared as bytes and the tree left behind listed.
#include "harness.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The fixed texts are compared as bytes, so the uneven line ends ("\r\r\n" in the body, "\r\n\r"
// after a closing message) are spelled out and must stay as they are. %D stands for the directory
// the program runs in; the hand-written tests below fill it in with EXPAND before comparing.
const std::string BANNER = "Kestrava saved game finder.\r\r\n\r\r\n";
const std::string REMOVING = "\r\r\nRemoving saved games in %D...\r\r\n";
const std::string DELETED = "\r\r\nKVA saved games have been deleted.\r\n\r";
const std::string NOT_ALL = "\r\r\nSome KVA saved games could not be deleted.\r\n\r";
// Strings at namespace scope are constructed in the order they are written, so BANNER has to stay
// above NONE and DETECTED. Moved below them, it would be read before its constructor had run.
const std::string NONE = BANNER + "There are no Kestrava saved games\r\r\nin %D directory.\r\r\n";
const std::string DETECTED =
    BANNER + "Kestrava saved games have been detected\r\r\nin %D directory.\r\r\n";
// Closes a dry run over the whole directory. With -y this line is dropped along with the banner,
// and a dry run of one directory ends in its own sentence naming that directory, so neither of
// those expectations uses it.
const std::string NOTHING_DELETED = "\r\r\nDry run: no KVA saved games have been deleted.\r\n\r";
// Unlike the dialogue texts, which carry their own line ends, the version line has a plain "\n"
// and goes through HOST_LINES. KVA_VERSION is joined by literal concatenation, so it has to be a
// string literal.
const std::string VERSION = HOST_LINES("savehunt (kvautils) " KVA_VERSION "\n");
// Beside the directory, for links to lead out of it ("%O" in a case's tree).
const std::vector<ITEM> OUTSIDE = {"canary!", "dir/", "dir/canary"};

// These cases pass no arguments, so each goes through the question wherever something is found. In
// a tree a trailing "/" makes a directory and "!" a read-only file. The expected remainder shows
// the "/" but not the "!", is in byte order, and has a space after each entry, the last included,
// so "" means that everything went.
TABLE(Savehunt, DialogueAndWhatIsDeleted, SAVEHUNT) {
    // "game00001/" has nine characters, one more than a saved-game directory may have, and a file
    // game1.dat is no save either, so nothing is found. In the full case the announcements run in
    // a fixed order: matching files sorted without regard to case (GAME.001 before game.sav), then
    // the two files that need quarn.com beside them, then each directory followed by its files.
    // The answer is one key: "no, yes" is a no, and "y" needs no line end. Where a subdirectory
    // stays, the file beside it still goes, and the status becomes 1.
    return {
        CASE("nothing to find")
            .TREE({"notes.txt", "game1.dat", "game00001/"})
            .OUT(NONE)
            .ERR("")
            .STATUS(0)
            .LEFT("game00001/ game1.dat notes.txt "),
        CASE("declined")
            .TREE({"game.sav"})
            .INPUT("n\n")
            .OUT(ASKED)
            .ERR("")
            .STATUS(0)
            .LEFT("game.sav "),
        CASE("Enter alone is no")
            .TREE({"game.sav"})
            .INPUT("\n")
            .OUT(ASKED)
            .ERR("")
            .STATUS(0)
            .LEFT("game.sav "),
        CASE("end of input is no")
            .TREE({"game.sav"})
            .OUT(ASKED)
            .ERR("")
            .STATUS(0)
            .LEFT("game.sav "),
        CASE("only the first key counts")
            .TREE({"game.sav"})
            .INPUT("no, yes\n")
            .OUT(ASKED)
            .ERR("")
            .STATUS(0)
            .LEFT("game.sav "),
        CASE("a carriage return is skipped")
            .TREE({"game.sav"})
            .INPUT("\rY\n")
            .OUT(ASKED + REMOVING + "Removing game.sav\r\n" + DELETED)
            .ERR("")
            .STATUS(0)
            .LEFT(""),
        CASE("everything, marker present")
            .TREE({"game.sav", "GAME.001!", "game1.dat", "quarn.com", "kolby.out", "FERIN.DAT",
                   "game0001/", "game0001/a", "game0001/b!", "Game2/", "Game2/x", "notes.txt"})
            .INPUT("y\n")
            .OUT(ASKED + REMOVING +
                 "Removing GAME.001\r\nRemoving game.sav\r\nRemoving kolby.out\r\nRemoving "
                 "FERIN.DAT\r\n" +
                 "Removing game0001 directory...\r\nRemoving a\r\nRemoving b\r\nRemoving Game2 "
                 "directory...\r\n" +
                 "Removing x\r\n" + DELETED)
            .ERR("")
            .STATUS(0)
            .LEFT("game1.dat notes.txt quarn.com "),
        CASE("no marker: its two files stay")
            .TREE({"game0001/", "kolby.out", "ferin.dat"})
            .INPUT("y")
            .OUT(ASKED + REMOVING + "Removing game0001 directory...\r\n" + DELETED)
            .ERR("")
            .STATUS(0)
            .LEFT("ferin.dat kolby.out "),
        CASE("a file GAME0001 does not hide a directory GAME0002")
            .TREE({"GAME0001", "game0002/"})
            .INPUT("y")
            .OUT(ASKED + REMOVING + "Removing game0002 directory...\r\n" + DELETED)
            .ERR("")
            .STATUS(0)
            .LEFT("GAME0001 "),
        CASE("a subdirectory inside stays, and so does its parent")
            .TREE({"game0001/", "game0001/deeper/", "game0001/deeper/keep", "game0001/f"})
            .INPUT("y")
            .OUT(ASKED + REMOVING + "Removing game0001 directory...\r\nRemoving f\r\n" + NOT_ALL)
            .ERR("savehunt: cannot remove 'game0001': Directory not empty\n")
            .STATUS(1)
            .LEFT("game0001/ game0001/deeper/ game0001/deeper/keep "),
    };
}

// Switches may begin with "-" or "/", in either case, and for -y the rest of the word is ignored,
// so "/yes" is -y. -d takes the rest of its own argument or the next one as a name and narrows the
// run to that directory, which is why "-dir" asks for a directory called ir.
TABLE(Savehunt, Options, SAVEHUNT) {
    // The leftovers tell the two modes apart: a full run leaves just "other/", while -d on
    // game0001 leaves "game.sav other/". The directory "other/" matches nothing and must outlast
    // every run that does not name it.
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "other/"};
    // A name is trimmed first and cut afterwards: ".\abcdefghijklmnop\" loses its ".\" and "\",
    // and the 16 letters left become the 13 of "abcdefghijklm", which exists. Messages repeat the
    // name as typed (GAME0001) though the disk says game0001. A missing directory is told on the
    // console when asking, but on standard error with -y; both end in 1. In the UTF-8 names a hex
    // escape takes every hex digit that follows, so "\xa4me" works because m is not one; a letter
    // from a to f there would need the literal split.
    return {
        CASE("-y").TREE(games).ARGS({"-y"}).OUT("").ERR("").STATUS(0).LEFT("other/ "),
        CASE("-Y").TREE(games).ARGS({"-Y"}).OUT("").ERR("").STATUS(0).LEFT("other/ "),
        CASE("/y").TREE(games).ARGS({"/y"}).OUT("").ERR("").STATUS(0).LEFT("other/ "),
        CASE("/yes").TREE(games).ARGS({"/yes"}).OUT("").ERR("").STATUS(0).LEFT("other/ "),
        CASE("-d one directory only")
            .TREE(games)
            .ARGS({"-dGAME0001"})
            .INPUT("y\n")
            .OUT(BANNER +
                 "Do you wish to delete directory GAME0001 (y/n)?\r\r\n\r\r\nRemoving "
                 "GAME0001...\r\r\n" +
                 "Removing f\r\n\r\r\nGAME0001 has been deleted.\r\n\r")
            .ERR("")
            .STATUS(0)
            .LEFT("game.sav other/ "),
        CASE("-d declined")
            .TREE(games)
            .ARGS({"/DGAME0001"})
            .INPUT("n\n")
            .OUT(BANNER + "Do you wish to delete directory GAME0001 (y/n)?\r\r\n")
            .ERR("")
            .STATUS(0)
            .LEFT("game.sav game0001/ game0001/f other/ "),
        CASE("-d batch")
            .TREE(games)
            .ARGS({"-dgame0001", "-y"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT("game.sav other/ "),
        CASE("-d NAME as two arguments")
            .TREE(games)
            .ARGS({"/D", "GAME0001"})
            .INPUT("y\n")
            .OUT(BANNER +
                 "Do you wish to delete directory GAME0001 (y/n)?\r\r\n\r\r\nRemoving "
                 "GAME0001...\r\r\n" +
                 "Removing f\r\n\r\r\nGAME0001 has been deleted.\r\n\r")
            .ERR("")
            .STATUS(0)
            .LEFT("game.sav other/ "),
        CASE("-d NAME cut to 13")
            .TREE({"abcdefghijklm/", "abcdefghijklm/x"})
            .ARGS({"-y", "-d", "abcdefghijklmnop"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT(""),
        CASE("-d batch of a directory not there")
            .TREE(games)
            .ARGS({"-y", "-dgame0009"})
            .OUT("")
            .ERR("savehunt: cannot remove 'game0009': No such directory\n")
            .STATUS(1)
            .LEFT("game.sav game0001/ game0001/f other/ "),
        CASE("-d of a name beyond ASCII, as UTF-8")
            .TREE({"g\xc3\xa4me/", "g\xc3\xa4me/f"})
            .ARGS({"-dg\xc3\xa4me", "-y"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT(""),
        // "GAMEÉTÉ" beside "gameété": case beyond ASCII is ignored as the host's names ignore it.
        CASE("-d beyond ASCII, the case of Windows names")
            .TREE({"GAME\xc3\x89T\xc3\x89/", "GAME\xc3\x89T\xc3\x89/f"})
            .ARGS({"-dgame\xc3\xa9t\xc3\xa9", "-y"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT("")
            .SKIP_IF(WINDOWS_PROGRAMS() == nullptr,
                     "POSIX names keep case beyond ASCII (the next case)"),
        CASE("-d beyond ASCII, the case of POSIX names")
            .TREE({"GAME\xc3\x89T\xc3\x89/", "GAME\xc3\x89T\xc3\x89/f"})
            .ARGS({"-dgame\xc3\xa9t\xc3\xa9", "-y"})
            .OUT("")
            .ERR("savehunt: cannot remove 'game\xc3\xa9t\xc3\xa9': No such directory\n")
            .STATUS(1)
            .LEFT("GAME\xc3\x89T\xc3\x89/ GAME\xc3\x89T\xc3\x89/f ")
            .NOT_FOR_WINDOWS("Windows names ignore case beyond ASCII (the case before)"),
        CASE("-d with a pattern")
            .TREE(games)
            .ARGS({"-dgame*"})
            .OUT(BANNER + "\r\r\nCould not find game* directory.\r\n\r")
            .ERR("")
            .STATUS(1)
            .LEFT("game.sav game0001/ game0001/f other/ "),
        // As users type a name: completion's "/" after it, "./" before it, and the Windows
        // spellings of both.
        CASE("-d NAME/")
            .TREE(games)
            .ARGS({"-d", "GAME0001/"})
            .INPUT("y\n")
            .OUT(BANNER +
                 "Do you wish to delete directory GAME0001 (y/n)?\r\r\n\r\r\nRemoving "
                 "GAME0001...\r\r\n" +
                 "Removing f\r\n\r\r\nGAME0001 has been deleted.\r\n\r")
            .ERR("")
            .STATUS(0)
            .LEFT("game.sav other/ "),
        CASE("-d ./NAME")
            .TREE(games)
            .ARGS({"-d./GAME0001", "-y"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT("game.sav other/ "),
        CASE("-d NAME\\")
            .TREE(games)
            .ARGS({"/dGAME0001\\", "-y"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT("game.sav other/ "),
        CASE("-d .\\NAME\\ and 13 after them")
            .TREE({"abcdefghijklm/", "abcdefghijklm/x"})
            .ARGS({"-d", ".\\abcdefghijklmnop\\", "-y"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT(""),
        CASE("-d ./NAME/ of a directory not there")
            .TREE(games)
            .ARGS({"-d./game0009/"})
            .OUT(BANNER + "\r\r\nCould not find game0009 directory.\r\n\r")
            .ERR("")
            .STATUS(1)
            .LEFT("game.sav game0001/ game0001/f other/ "),
        CASE("-d a path deeper down is no directory here")
            .TREE({"ab/", "ab/game1/", "ab/game1/f"})
            .ARGS({"-d./ab/game1/", "-y"})
            .OUT("")
            .ERR("savehunt: cannot remove 'ab/game1': No such directory\n")
            .STATUS(1)
            .LEFT("ab/ ab/game1/ ab/game1/f "),
        CASE("-d names a file")
            .TREE(games)
            .ARGS({"-dgame.sav"})
            .OUT(BANNER + "\r\r\nCould not find game.sav directory.\r\n\r")
            .ERR("")
            .STATUS(1)
            .LEFT("game.sav game0001/ game0001/f other/ "),
        CASE("-d later wins")
            .TREE(games)
            .ARGS({"-dother", "-dgame0001", "-y"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT("game.sav other/ "),
        CASE("-dir is ir")
            .TREE({"ir/", "dir/"})
            .ARGS({"-dir", "-y"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT("dir/ "),
        CASE("-d name cut to 13")
            .TREE({"abcdefghijklm/", "abcdefghijklm/x"})
            .ARGS({"-dabcdefghijklmnop", "-y"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT(""),
        CASE("-d any directory, not a same-named file first")
            .TREE({"GAME0001", "game0001/"})
            .ARGS({"-dgame0001", "-y"})
            .OUT("")
            .ERR("")
            .STATUS(0)
            .LEFT("GAME0001 "),
        CASE("-d directory keeps a subdirectory")
            .TREE({"g/", "g/sub/"})
            .ARGS({"-dg"})
            .INPUT("y")
            .OUT(BANNER +
                 "Do you wish to delete directory g (y/n)?\r\r\n\r\r\nRemoving g...\r\r\n\r\r\ng "
                 "could not be deleted.\r\n\r")
            .ERR("savehunt: cannot remove 'g': Directory not empty\n")
            .STATUS(1)
            .LEFT("g/ g/sub/ "),
    };
}

// An argument the program does not know is refused before anything is done: one line on
// standard error, status 2, no banner, nothing asked or deleted (a yes is waiting), whatever
// else is given.
const std::string HERE = " (savehunt works in the current directory)\n";
// The cases pin down that the whole command line is checked before any of it takes effect: "--help
// -x" shows no help, and "-y other" deletes nothing although -y came first. Each bad argument gets
// a line of its own, in the order given, so four misspelt long options make four lines and still
// one status 2.
TABLE(Savehunt, RefusedArguments, SAVEHUNT) {
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "other/"};
    // The whole tree in the order it is listed. "game.sav" comes before "game0001/" because "."
    // sorts below "0". Since a refusal may touch nothing, every case here expects this same
    // string.
    const std::string kept = "game.sav game0001/ game0001/f other/ ";
    // The wording depends on the form: one dash or slash gives "invalid option", two dashes
    // "unrecognized option", and a plain word the longer hint in HERE. An empty -d is quoted as
    // typed, so "-D./" appears whole, while "-d" followed by ".\" appears as "-d" alone. An
    // argument that looks like an option is not taken as the name, hence "-d -dgame0001" fails on
    // its first -d. The name after -d is a single word, so a further "x" is refused.
    return {
        CASE("an unknown letter")
            .TREE(games)
            .ARGS({"-x"})
            .INPUT("y\n")
            .OUT("")
            .ERR("savehunt: invalid option '-x'\n")
            .STATUS(2)
            .LEFT(kept),
        CASE("an unknown letter after /")
            .TREE(games)
            .ARGS({"/xyz"})
            .INPUT("y\n")
            .OUT("")
            .ERR("savehunt: invalid option '/xyz'\n")
            .STATUS(2)
            .LEFT(kept),
        CASE("a dash alone")
            .TREE(games)
            .ARGS({"-"})
            .INPUT("y\n")
            .OUT("")
            .ERR("savehunt: invalid option '-'\n")
            .STATUS(2)
            .LEFT(kept),
        CASE("a misspelt long option beside -y")
            .TREE(games)
            .ARGS({"--dryrun", "-y"})
            .OUT("")
            .ERR("savehunt: unrecognized option '--dryrun'\n")
            .STATUS(2)
            .LEFT(kept),
        CASE("long options only as spelled")
            .TREE(games)
            .ARGS({"--helps", "--HELP", "--dry-runs", "--"})
            .INPUT("y\n")
            .OUT("")
            .ERR("savehunt: unrecognized option '--helps'\nsavehunt: unrecognized option '--HELP'\n"
                 "savehunt: unrecognized option '--dry-runs'\nsavehunt: unrecognized option '--'\n")
            .STATUS(2)
            .LEFT(kept),
        CASE("a word")
            .TREE(games)
            .ARGS({"saves"})
            .INPUT("y\n")
            .OUT("")
            .ERR("savehunt: 'saves': not an option" + HERE)
            .STATUS(2)
            .LEFT(kept),
        CASE("a word that is a letter")
            .TREE(games)
            .ARGS({"y", "-y"})
            .OUT("")
            .ERR("savehunt: 'y': not an option" + HERE)
            .STATUS(2)
            .LEFT(kept),
        CASE("a directory name after -y")
            .TREE(games)
            .ARGS({"-y", "other"})
            .OUT("")
            .ERR("savehunt: 'other': not an option" + HERE)
            .STATUS(2)
            .LEFT(kept),
        CASE("a Windows path")
            .TREE(games)
            .ARGS({"C:\\saves"})
            .INPUT("y\n")
            .OUT("")
            .ERR("savehunt: 'C:\\saves': not an option" + HERE)
            .STATUS(2)
            .LEFT(kept),
        CASE("refused before help is shown")
            .TREE(games)
            .ARGS({"--help", "-x"})
            .OUT("")
            .ERR("savehunt: invalid option '-x'\n")
            .STATUS(2)
            .LEFT(kept),
        // A -d that names no directory: alone, last, before another option, or a name that is
        // nothing but "./" and "/".
        CASE("-d alone")
            .TREE(games)
            .ARGS({"-d"})
            .INPUT("y\n")
            .OUT("")
            .ERR("savehunt: option '-d' needs a directory name\n")
            .STATUS(2)
            .LEFT(kept),
        CASE("-d last")
            .TREE(games)
            .ARGS({"-y", "-d"})
            .OUT("")
            .ERR("savehunt: option '-d' needs a directory name\n")
            .STATUS(2)
            .LEFT(kept),
        CASE("-d before an option")
            .TREE(games)
            .ARGS({"-d", "-y"})
            .OUT("")
            .ERR("savehunt: option '-d' needs a directory name\n")
            .STATUS(2)
            .LEFT(kept),
        CASE("-d of ./ and .\\")
            .TREE(games)
            .ARGS({"-D./", "-y", "-d", ".\\"})
            .OUT("")
            .ERR("savehunt: option '-D./' needs a directory name\n"
                 "savehunt: option '-d' needs a directory name\n")
            .STATUS(2)
            .LEFT(kept),
        CASE("a later -d does not mend an empty one")
            .TREE(games)
            .ARGS({"-d", "-dgame0001", "-y"})
            .OUT("")
            .ERR("savehunt: option '-d' needs a directory name\n")
            .STATUS(2)
            .LEFT(kept),
        CASE("the word after -d NAME")
            .TREE(games)
            .ARGS({"-d", "game0001", "-y", "x"})
            .OUT("")
            .ERR("savehunt: 'x': not an option" + HERE)
            .STATUS(2)
            .LEFT(kept),
        CASE("-d NAME too")
            .TREE(games)
            .ARGS({"-dgame0001", "-y", "game0001"})
            .OUT("")
            .ERR("savehunt: 'game0001': not an option" + HERE)
            .STATUS(2)
            .LEFT(kept),
    };
}

// On POSIX an argument beginning with "/" is a path as soon as it holds another "/" (or is
// "/" alone): "/young/saves" is not /y, nor "/data/x" /d.
TABLE(Savehunt, PathsAreNotSwitchesOnPosix, SAVEHUNT) {
    // The directory "data/" is here for "/ddata", which is still the switch /d with the name data
    // and has to delete it. That proves the path rule has not swallowed ordinary switches.
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "data/"};
    // "data/" sorts first, so this differs in order as well as in content from the lists of the
    // other tables.
    const std::string kept = "data/ game.sav game0001/ game0001/f ";
    // The table is for POSIX alone and is skipped when Windows programs are being tested. The last
    // two cases show the rule at work after -d: "/data/x" holds a second slash, so it is accepted
    // as a name and then not found (status 1). "/data" holds one slash and counts as a switch, so
    // -d is left without a name (status 2). "/y/" must be refused as well; read as /y it would
    // delete game.sav without asking.
    return ALL_SKIPPED_IF(WINDOWS_PROGRAMS() != nullptr,
                          std::string("the Windows programs: ") +
                              "on Windows an argument beginning with \"/\" is a switch, as on DOS",
                          {
                              CASE("/young/saves")
                                  .TREE(games)
                                  .ARGS({"/young/saves"})
                                  .OUT("")
                                  .ERR("savehunt: '/young/saves': not an option" + HERE)
                                  .STATUS(2)
                                  .LEFT(kept),
                              CASE("/data/x")
                                  .TREE(games)
                                  .ARGS({"/data/x"})
                                  .INPUT("y\n")
                                  .OUT("")
                                  .ERR("savehunt: '/data/x': not an option" + HERE)
                                  .STATUS(2)
                                  .LEFT(kept),
                              CASE("/ alone")
                                  .TREE(games)
                                  .ARGS({"/", "-y"})
                                  .OUT("")
                                  .ERR("savehunt: '/': not an option" + HERE)
                                  .STATUS(2)
                                  .LEFT(kept),
                              CASE("a trailing /")
                                  .TREE(games)
                                  .ARGS({"/y/"})
                                  .OUT("")
                                  .ERR("savehunt: '/y/': not an option" + HERE)
                                  .STATUS(2)
                                  .LEFT(kept),
                              CASE("switches still")
                                  .TREE(games)
                                  .ARGS({"/y", "/ddata"})
                                  .OUT("")
                                  .ERR("")
                                  .STATUS(0)
                                  .LEFT("game.sav game0001/ game0001/f "),
                              CASE("a path as the name of -d is no directory here")
                                  .TREE(games)
                                  .ARGS({"-d", "/data/x"})
                                  .OUT(BANNER + "\r\r\nCould not find /data/x directory.\r\n\r")
                                  .ERR("")
                                  .STATUS(1)
                                  .LEFT(kept),
                              CASE("-d and a switch: a -d that names nothing")
                                  .TREE(games)
                                  .ARGS({"-d", "/data"})
                                  .OUT("")
                                  .ERR("savehunt: option '-d' needs a directory name\n")
                                  .STATUS(2)
                                  .LEFT(kept),
                          });
}

// Help, in each of its spellings and beside the other options: the options told, with the
// host's line ends, status 0, nothing asked (the input stays unread) or deleted.
TEST(Savehunt, Help) {
    // Holds both a file and a directory that a run would delete, so a spelling of help that was
    // taken for something else would show in the tree afterwards.
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "other/"};
    const std::string kept = "game.sav game0001/ game0001/f other/ ";
    // The combined spellings matter most. Help has to win over "-y -dgame0001", which would
    // otherwise delete a directory without asking, and over a dry run. In "-h --version" it wins
    // by coming first; the table for --version checks the opposite order.
    const std::vector<std::vector<std::string>> spellings = {{"--help"},
                                                             {"-h"},
                                                             {"-H"},
                                                             {"-help"},
                                                             {"/h"},
                                                             {"-?"},
                                                             {"/?"},
                                                             {"-y", "-dgame0001", "--help"},
                                                             {"-n", "-h", "-y"},
                                                             {"-h", "--version"}};
    // Each spelling gets a new scratch directory, so a deletion caused by one cannot be blamed on
    // the next.
    for (const auto &args : spellings) {
        // The spelling is collected into one label, such as "help: -n -h -y", since all of them
        // share the assertions below.
        std::string what = "help:";
        for (const std::string &a : args)
            what += " " + a;
        SCRATCH dir;
        BUILD(dir.path, games);
        // The shell variant puts the input the program left unread behind its output. With "y\n"
        // waiting, the captured text must therefore end in exactly those two bytes, and a program
        // that had read an answer would leave fewer.
        RESULT r = RUN_IN_SHELL(UNREAD_TOO, SAVEHUNT, args, dir.path, "y\n");
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(TREE(dir.path), kept) << what;
        // This has to stop the test rather than just record a failure: with fewer than two bytes,
        // size() - 2 wraps round to a huge unsigned number and substr throws.
        ASSERT_GE(r.out.size(), 2u) << what;
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "y\n") << what << ": the answer read";
        // From here on the text is the program's own output, without the two bytes of unread input
        // behind it.
        std::string help = r.out.substr(0, r.out.size() - 2);
        // rfind with position 0 can match at the very start and nowhere else, so this is a test
        // for a prefix and does not search the whole text.
        EXPECT_EQ(help.rfind("Usage: savehunt ", 0), 0u) << what;
        for (const char *option : {"-y", "-d NAME", "-dNAME", "-n", "--dry-run", "-h", "--help",
                                   "-?", "/?", "--version", "current directory", "Exit status"})
            EXPECT_NE(help.find(option), std::string::npos) << what << ": " << option;
        // Host text: every line, the last too, ends as the host ends lines.
        std::string lf;
        // Drops the "\r" of each "\r\n" and keeps everything else, so "a\r\nb\n" becomes "a\nb\n".
        // At the last byte compare sees a single character, which cannot equal the pair, so that
        // byte is kept.
        for (size_t at = 0; at < help.size(); at++)
            if (help.compare(at, 2, "\r\n") != 0)
                lf += help[at];
        // Converting the plain text back must give the original. Where the host ends lines with
        // "\r\n", a single line ending in a bare "\n" would gain a "\r" here and make the two
        // differ.
        EXPECT_EQ(help, HOST_LINES(lf)) << what;
        // The text compared above is derived from the help itself, so a missing final line end
        // would be missing on both sides. It has to be checked separately.
        EXPECT_EQ(help.back(), '\n') << what;
    }
}

// --version: shown with the host's line ends, and nothing else done; of it and help the
// first counts. From a pipe an answer is one byte.
TABLE(Savehunt, Version, SAVEHUNT) {
    // A saved file and a saved-game directory again, so that "-y -dgame0001 --version" has
    // something to delete if the version did not take precedence.
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "other/"};
    // Expected after all of the cases, the last one included, because there the answer is a no.
    const std::string kept = "game.sav game0001/ game0001/f other/ ";
    // In the first three cases the waiting "y\n" must come back whole, which shows that nothing
    // was read. In the last the program asks and takes just the "n" of "no, yes\n", leaving "o,
    // yes\n" for whoever reads next. Reading the question's answer through a buffered stream would
    // swallow the rest and break this.
    return {
        CASE("--version")
            .TREE(games)
            .ARGS({"--version"})
            .INPUT("y\n")
            .SHELL(UNREAD_TOO)
            .OUT(VERSION + "y\n")
            .ERR("")
            .STATUS(0)
            .LEFT(kept),
        CASE("the first of the two")
            .TREE(games)
            .ARGS({"--version", "--help"})
            .INPUT("y\n")
            .SHELL(UNREAD_TOO)
            .OUT(VERSION + "y\n")
            .ERR("")
            .STATUS(0)
            .LEFT(kept),
        CASE("beside -y and -d")
            .TREE(games)
            .ARGS({"-y", "-dgame0001", "--version"})
            .INPUT("y\n")
            .SHELL(UNREAD_TOO)
            .OUT(VERSION + "y\n")
            .ERR("")
            .STATUS(0)
            .LEFT(kept),
        CASE("from a pipe one byte answers, the rest stays")
            .TREE(games)
            .INPUT("no, yes\n")
            .SHELL(UNREAD_TOO)
            .OUT(ASKED + "o, yes\n")
            .ERR("")
            .STATUS(0)
            .LEFT(kept),
    };
}

// --dry-run (-n) lists what a yes would delete, in the order it would (a directory after its
// files), asks nothing and deletes nothing. A directory that a subdirectory keeps is listed
// as kept, and the status is the real run's (1); what the system would refuse cannot be
// known.
TABLE(Savehunt, DryRun, SAVEHUNT) {
    // Mixes what goes with what stays: game1.dat, quarn.com and notes.txt must be missing from the
    // list below. quarn.com is the marker that brings kolby.out and FERIN.DAT into it. GAME.001
    // and game0001/b are read-only, which must not keep them off the list.
    const std::vector<ITEM> all = {"game.sav",    "GAME.001!", "game1.dat", "quarn.com",
                                   "kolby.out",   "FERIN.DAT", "game0001/", "game0001/a",
                                   "game0001/b!", "Game2/",    "Game2/x",   "notes.txt"};
    // Byte order puts capitals first, so FERIN.DAT, GAME.001 and Game2/ stand before game.sav. The
    // read-only marks of the tree above do not appear in a listing.
    const std::string kept = "FERIN.DAT GAME.001 Game2/ Game2/x game.sav game0001/ game0001/a "
                             "game0001/b game1.dat kolby.out notes.txt quarn.com ";
    // The order is that of the real run's deletions, with one difference in wording: files inside
    // a directory carry their path ("game0001/a"), where the real run prints the directory first
    // and then the bare name. A directory's own line comes last because it can go only once it is
    // empty.
    const std::string list = "Would remove GAME.001\r\nWould remove game.sav\r\n"
                             "Would remove kolby.out\r\nWould remove FERIN.DAT\r\n"
                             "Would remove game0001/a\r\nWould remove game0001/b\r\n"
                             "Would remove game0001 directory\r\n"
                             "Would remove Game2/x\r\nWould remove Game2 directory\r\n";
    // The file f could go, but the subdirectory "deeper" holds the directory back. The dry run has
    // to foresee that and end in status 1, as the real run does.
    const std::vector<ITEM> nested = {"game0001/", "game0001/deeper/", "game0001/deeper/keep",
                                      "game0001/f"};
    // With -y the frame of banner and closing line disappears and the list stands alone.
    // "/Nothing" works as -n since the letter decides. With -d the list uses the name on disk,
    // game0001, while the closing sentence repeats GAME0001 as typed. For the trash a directory
    // that can go whole is one line without its files, but where a subdirectory stays its files
    // are listed singly. The trailing "y\n" in the expected output is the unread answer, proof
    // that no question was put.
    return {
        CASE("the list")
            .TREE(all)
            .ARGS({"--dry-run"})
            .INPUT("y\n")
            .SHELL(UNREAD_TOO)
            .OUT(DETECTED + "\r\r\n" + list + NOTHING_DELETED + "y\n")
            .ERR("")
            .STATUS(0)
            .LEFT(kept),
        CASE("with -y the list alone")
            .TREE(all)
            .ARGS({"-y", "--dry-run"})
            .INPUT("y\n")
            .SHELL(UNREAD_TOO)
            .OUT(list + "y\n")
            .ERR("")
            .STATUS(0)
            .LEFT(kept),
        CASE("-n")
            .TREE(all)
            .ARGS({"-n"})
            .INPUT("y\n")
            .SHELL(UNREAD_TOO)
            .OUT(DETECTED + "\r\r\n" + list + NOTHING_DELETED + "y\n")
            .ERR("")
            .STATUS(0)
            .LEFT(kept),
        CASE("/N and the rest of it")
            .TREE(all)
            .ARGS({"/Nothing", "-y"})
            .INPUT("y\n")
            .SHELL(UNREAD_TOO)
            .OUT(list + "y\n")
            .ERR("")
            .STATUS(0)
            .LEFT(kept),
        CASE("-d: its files, then it")
            .TREE(all)
            .ARGS({"--dry-run", "-dGAME0001"})
            .INPUT("y\n")
            .SHELL(UNREAD_TOO)
            .OUT(BANNER + "Would remove game0001/a\r\nWould remove game0001/b\r\n"
                          "Would remove game0001 directory\r\n\r\r\n"
                          "Dry run: GAME0001 has not been deleted.\r\n\ry\n")
            .ERR("")
            .STATUS(0)
            .LEFT(kept),
        CASE("a directory kept by a subdirectory")
            .TREE(nested)
            .ARGS({"--dry-run", "-y"})
            .SHELL(UNREAD_TOO)
            .OUT("Would remove game0001/f\r\nWould keep game0001 directory: it holds "
                 "game0001/deeper\r\n")
            .ERR("")
            .STATUS(1)
            .LEFT("game0001/ game0001/deeper/ game0001/deeper/keep game0001/f "),
        CASE("-d of a directory kept by a subdirectory")
            .TREE(nested)
            .ARGS({"-n", "-dgame0001"})
            .SHELL(UNREAD_TOO)
            .OUT(BANNER + "Would remove game0001/f\r\nWould keep game0001 directory: it holds "
                          "game0001/deeper\r\n\r\r\nDry run: game0001 has not been deleted.\r\n\r")
            .ERR("")
            .STATUS(1)
            .LEFT("game0001/ game0001/deeper/ game0001/deeper/keep game0001/f "),
        // With --trash: what it would move, a directory whose files all go as one entry.
        CASE("to the trash")
            .TREE(all)
            .ARGS({"-n", "--trash", "-y"})
            .OUT("Would move GAME.001 to the trash\r\nWould move game.sav to the trash\r\n"
                 "Would move kolby.out to the trash\r\nWould move FERIN.DAT to the trash\r\n"
                 "Would move game0001 directory to the trash\r\n"
                 "Would move Game2 directory to the trash\r\n")
            .ERR("")
            .STATUS(0)
            .UNCHANGED(),
        CASE("to the trash, a directory kept by a subdirectory")
            .TREE(nested)
            .ARGS({"-T", "-n", "-dgame0001/"})
            .OUT(BANNER + "Would move game0001/f to the trash\r\nWould keep game0001 directory: "
                          "it holds game0001/deeper\r\n\r\r\nDry run: game0001 has not been "
                          "deleted.\r\n\r")
            .ERR("")
            .STATUS(1)
            .UNCHANGED(),
        CASE("nothing to find")
            .TREE({"notes.txt"})
            .ARGS({"--dry-run"})
            .INPUT("y\n")
            .SHELL(UNREAD_TOO)
            .OUT(NONE + "y\n")
            .ERR("")
            .STATUS(0)
            .LEFT("notes.txt "),
        CASE("-d not found")
            .TREE({"notes.txt"})
            .ARGS({"--dry-run", "-dgame0001"})
            .INPUT("y\n")
            .SHELL(UNREAD_TOO)
            .OUT(BANNER + "\r\r\nCould not find game0001 directory.\r\n\ry\n")
            .ERR("")
            .STATUS(1)
            .LEFT("notes.txt "),
        // Not even made writable: every mode, date and byte stays.
        CASE("every mode, date and byte stays")
            .TREE(all)
            .ARGS({"--dry-run"})
            .INPUT("y\n")
            .STATUS(0)
            .UNCHANGED(),
    };
}

// Names as they stand on disk: the exact spelling before its case twin, and a "\" in a name
// as part of it.
TABLE(Savehunt, NamesAsOnDisk, SAVEHUNT) {
    // Two directories whose names differ only in case, each with a different file, so the listing
    // afterwards tells which one was taken.
    const std::vector<ITEM> twins = {"GAME0001/", "GAME0001/a", "game0001/", "game0001/b"};
    // An exact spelling wins over its twin. "Game0001" fits neither exactly, so the first in byte
    // order is taken: "G" sorts before "g", hence GAME0001 goes and game0001 stays. In the
    // backslash case each "\\" in the source is one byte of the name. "game.x\y" counts as a save
    // because the part before its dot is "game", and "game\2" stays because of its subdirectory.
    // Given to -d, though, "game\1" finds nothing even with that directory present.
    return ALL_SKIPPED_IF(
        WINDOWS_PROGRAMS() != nullptr,
        std::string("the Windows programs: ") +
            "names holding \\ and names differing only in case exist on POSIX systems only",
        {
            CASE("-d the exact spelling beside its case twin")
                .TREE(twins)
                .ARGS({"-dgame0001"})
                .INPUT("y")
                .OUT(BANNER +
                     "Do you wish to delete directory game0001 (y/n)?\r\r\n\r\r\nRemoving "
                     "game0001...\r\r\nRemoving b\r\n\r\r\ngame0001 has been deleted.\r\n\r")
                .ERR("")
                .STATUS(0)
                .LEFT("GAME0001/ GAME0001/a "),
            CASE("-d the other exact spelling")
                .TREE(twins)
                .ARGS({"-dGAME0001", "-y"})
                .OUT("")
                .ERR("")
                .STATUS(0)
                .LEFT("game0001/ game0001/b "),
            CASE("-d neither spelling: the first in byte order")
                .TREE(twins)
                .ARGS({"-dGame0001", "-y"})
                .OUT("")
                .ERR("")
                .STATUS(0)
                .LEFT("game0001/ game0001/b "),
            CASE("a backslash in a name is part of it")
                .TREE(
                    {"game\\1/", "game\\1/f", "game.x\\y", "game.sav", "game\\2/", "game\\2/sub/"})
                .INPUT("y")
                .OUT(ASKED + REMOVING +
                     "Removing game.sav\r\nRemoving game.x\\y\r\nRemoving game\\1 directory...\r\n"
                     "Removing f\r\nRemoving game\\2 directory...\r\n" +
                     NOT_ALL)
                .ERR("savehunt: cannot remove 'game\\2': Directory not empty\n")
                .STATUS(1)
                .LEFT("game\\2/ game\\2/sub/ "),
            CASE("-d a name with a backslash: a pattern holding a separator matches nothing")
                .TREE({"game\\1/"})
                .ARGS({"-dgame\\1", "-y"})
                .OUT("")
                .ERR("savehunt: cannot remove 'game\\1': No such directory\n")
                .STATUS(1)
                .LEFT("game\\1/ "),
        });
}

// A directory that can be entered but not listed has not been looked at: it is not one
// without saved games.
TEST(Savehunt, ADirectoryThatCannotBeRead) {
    POSIX_ONLY("wine runs a program as the user who starts it, and keeps no access lists");
    SCRATCH dir;
    BUILD(dir.path, {"game.sav", "game0001/", "game0001/f"});
    // The value -1 is kept when the test itself has no privileges, and then the permission bits
    // below already bind the program. Root is not held back by them, so a test run as root has to
    // name another user.
    int user = -1;
    if (geteuid() == 0)
        user = 65534; // root would read it anyway: nobody cannot
    // Mode 0311 removes the read bit and leaves the search bit for everyone: names inside can
    // still be reached, but the directory cannot be listed. That is the state in which a careless
    // program would report that there are no saved games.
    chmod(dir.path.c_str(), 0311);
    // Pairs of arguments and expected console text; the line on standard error and the status 1
    // are the same for all four. The "-y" run stays silent on the console even in this failure, so
    // there standard error and the status are all that tell of it.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } runs[] = {
        {{}, BANNER + "Could not read %D directory.\r\r\n"},
        {{"-dgame0001"}, BANNER + "\r\r\nCould not read %D directory.\r\n\r"},
        {{"-y"}, ""},
        {{"--dry-run"}, BANNER + "Could not read %D directory.\r\r\n"},
    };
    for (const auto &run : runs) {
        // A yes is waiting on standard input. No question should be reached, and the tree is
        // compared at the end to show that nothing was deleted.
        RESULT r = RUN(SAVEHUNT, run.args, dir.path, "y", {}, user);
        // By convention shells and launchers use statuses from 124 to 127 when a command timed out
        // or could not be started, while the results expected of savehunt are 0, 1 and 2. Such a
        // status says something about the environment, so the test is skipped and not failed.
        if (r.status >= 124 && r.status <= 127)
            GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
        EXPECT_EQ(r.out, EXPAND(run.out, dir.path));
        EXPECT_EQ(r.err, "savehunt: cannot read directory '" + dir.path + "': Permission denied\n");
        EXPECT_EQ(r.status, 1);
    }
    // The directory has to be listable again before TREE can look at it, at least when the test
    // does not run as root.
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(TREE(dir.path), "game.sav game0001/ game0001/f ");
}

// A saved-game directory that cannot be entered: a dry run does not call it removable, says
// it could not be read, and ends as the real run then does (1); the real run says what stays
// and why.
TEST(Savehunt, ASavedGameDirectoryThatCannotBeRead) {
    POSIX_ONLY("wine runs a program as the user who starts it, and keeps no access lists");
    SCRATCH dir;
    BUILD(dir.path, {"game.sav", "game0001/", "game0001/f"});
    int user = -1;
    // Deleting an entry takes write permission on the directory that holds it. The scratch
    // directory belongs to root here, so it is opened to all; otherwise the final run could not
    // delete game.sav and would fail for a different reason than the one tested.
    if (geteuid() == 0) {
        user = 65534; // root would enter it anyway: nobody cannot, and may delete at the top
        chmod(dir.path.c_str(), 0777);
    }
    // Mode 0 closes the saved-game directory alone. The directory above stays readable, so
    // game0001 is still found by name and the failure comes when the program tries to open it.
    chmod((dir / "game0001").c_str(), 0);
    const std::string cannot = "savehunt: cannot open directory 'game0001': Permission denied\n";
    // The order of the runs matters: the three dry runs come first because two of them expect
    // game.sav in their list, and the real run at the end deletes it. That run also gives a second
    // line on standard error, since game0001 still holds f and cannot be removed.
    const struct {
        std::vector<std::string> args;
        std::string out, err;
    } runs[] = {
        {{"--dry-run"},
         DETECTED + "\r\r\nWould remove game.sav\r\nCould not read game0001 directory.\r\n" +
             NOTHING_DELETED,
         cannot},
        {{"--dry-run", "-y"},
         "Would remove game.sav\r\nCould not read game0001 directory.\r\n",
         cannot},
        {{"--dry-run", "-dgame0001"},
         BANNER + "Could not read game0001 directory.\r\n\r\r\nDry run: game0001 has not been "
                  "deleted.\r\n\r",
         cannot},
        {{"-y"}, "", cannot + "savehunt: cannot remove 'game0001': Directory not empty\n"},
    };
    for (const auto &run : runs) {
        // All four runs share one tree, so each dry run also relies on the ones before it having
        // left game.sav alone.
        RESULT r = RUN(SAVEHUNT, run.args, dir.path, "y", {}, user);
        if (r.status >= 124 && r.status <= 127)
            GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
        EXPECT_EQ(r.out, EXPAND(run.out, dir.path));
        EXPECT_EQ(r.err, run.err);
        // The dry runs must end in 1 as well: a directory that could not be opened cannot be
        // promised as removable.
        EXPECT_EQ(r.status, 1);
    }
    // Opened again so that the listing can show what is inside. The file f has to be there still,
    // and game.sav must be gone: one directory that cannot be opened does not stop the other
    // deletions.
    chmod((dir / "game0001").c_str(), 0755);
    EXPECT_EQ(TREE(dir.path), "game0001/ game0001/f ");
}

// With few descriptors to spare a directory may be entered but not read: whatever the
// limit, a dry run calls removable only what the real run then removes, and ends as it does.
TEST(Savehunt, ADryRunForeseesTheRealRunUnderADescriptorLimit) {
    POSIX_ONLY("wine needs descriptors of its own: the limit would stop wine, not the program");
    // Standard input, output and error take three descriptors, so a limit of 4 leaves one to spare
    // and a limit of 8 leaves five. The values in between let the program fail at different depths
    // of its walk.
    for (long limit : {4, 5, 6, 8}) {
        // The real run deletes, so each limit starts from a new tree. Within one limit both runs
        // use the same tree, which makes their results comparable.
        SCRATCH dir;
        BUILD(dir.path, {"game.sav", "game0001/", "game0001/f", "game0002/", "game0002/g"});
        CONDITIONS when;
        when.open_files = limit;
        RESULT dry = RUN_UNDER(when, SAVEHUNT, {"--dry-run", "-y"}, dir.path);
        // Stops the test if the dry run changed anything, because the comparison with the real run
        // means something only when both start from the same state.
        ASSERT_EQ(TREE(dir.path), "game.sav game0001/ game0001/f game0002/ game0002/g ");
        RESULT real = RUN_UNDER(when, SAVEHUNT, {"-y"}, dir.path);
        // No fixed status is demanded, since how far a run gets depends on the limit and the
        // system. The two runs just have to agree.
        EXPECT_EQ(dry.status, real.status) << limit << ": " << dry.out << dry.err;
        // The check goes both ways: a directory promised as removable must be gone after the real
        // run, and one that is gone must have been promised. Being too cautious fails here just as
        // being too hopeful does.
        for (const std::string name : {"game0001", "game0002"})
            EXPECT_EQ(dry.out.find("Would remove " + name + " directory") != std::string::npos,
                      !EXISTS(dir / name))
                << limit << ": " << name << ": " << dry.out;
        // Standard error and status have to tell the same story: silent with status 0, and at
        // least something said with any other.
        EXPECT_EQ(dry.err.empty(), dry.status == 0) << limit << ": " << dry.err;
    }
}

// A link is written "name->target" in a tree and listed as "name->" without its target. The "%O"
// in a target leads to the directory built from OUTSIDE, which gives links a real file and a real
// directory to point at.
TABLE(Savehunt, LinksAreDeletedNeverFollowed, SAVEHUNT) {
    // A link to a directory does not count as a directory: game0001 is therefore no saved-game
    // directory, stays, and cannot be named by -d. The link game.lnk goes as a file because its
    // name before the dot is "game". Inside the real directory game0002 both links are removed as
    // entries, even the one leading to a directory, so game0002 ends up empty and can go.
    return ALL_SKIPPED_IF(WINDOWS_PROGRAMS() != nullptr,
                          "the Windows programs: wine shows a symbolic link to a file as the file, "
                          "and deletes what it leads to",
                          {
                              CASE("links")
                                  .TREE({"game.lnk->%O/canary", "game0001->%O/dir", "game0002/",
                                         "game0002/inner->%O/canary", "game0002/sub->%O/dir"})
                                  .BESIDE(OUTSIDE)
                                  .ARGS({"-y"})
                                  .OUT("")
                                  .ERR("")
                                  .STATUS(0)
                                  .LEFT("game0001-> "),
                              CASE("-d through a link")
                                  .TREE({"game0001->%O/dir"})
                                  .BESIDE(OUTSIDE)
                                  .ARGS({"-dgame0001"})
                                  .OUT(BANNER + "\r\r\nCould not find game0001 directory.\r\n\r")
                                  .ERR("")
                                  .STATUS(1)
                                  .LEFT("game0001-> "),
                          });
}

// Wine lists a symbolic link to a directory as a link, but opens what it leads to even when
// asked for the link itself: the Windows programs never enter one, and leave it standing.
TABLE(Savehunt, LinksToDirectoriesUnderWine, SAVEHUNT) {
    // Here the link inside game0002 is refused and reported by its path, and that in turn keeps
    // its parent, which explains the two lines on standard error and the status 1. The plain file
    // s beside it is still deleted. At the top the link game0001 is passed over without a message.
    return ALL_SKIPPED_IF(
        WINDOWS_PROGRAMS() == nullptr,
        "for the Windows programs under wine (the others delete links: above)",
        {
            CASE("links to a directory, at the top and inside a saved-game directory")
                .TREE({"game0001->%O/dir", "game0002/", "game0002/s", "game0002/sub->%O/dir"})
                .BESIDE(OUTSIDE)
                .ARGS({"-y"})
                .OUT("")
                .ERR("savehunt: cannot remove 'game0002/sub': Operation not supported\n"
                     "savehunt: cannot remove 'game0002': Directory not empty\n")
                .STATUS(1)
                .LEFT("game0001-> game0002/ game0002/sub-> "),
        });
}

// The environment variable DOS_FAULTS makes chosen operations fail, as a comma-separated list of
// operation and name. Names match without regard to case ("GAME.SAV" stops game.sav) and by the
// last part of the path, so "delete:a" stops the file a in both directories.
TABLE(Savehunt, RefusedDeletionsAreReported, SAVEHUNT) {
    // "Removing game.sav" is printed before the attempt, so it appears even though the file then
    // stays; NOT_ALL and standard error correct the impression. One refusal does not end the run,
    // as game.001 goes all the same. A dry run makes no attempt, so it cannot meet the faults: it
    // lists both entries and ends in 0.
    return {
        CASE("a file refused")
            .TREE({"game.sav", "game.001"})
            .INPUT("y")
            .ENV({"DOS_FAULTS=delete:GAME.SAV,rmdir:game0001"})
            .OUT(ASKED + REMOVING + "Removing game.001\r\nRemoving game.sav\r\n" + NOT_ALL)
            .ERR("savehunt: cannot remove 'game.sav': Permission denied\n")
            .STATUS(1)
            .LEFT("game.sav "),
        CASE("a directory refused")
            .TREE({"game0001/"})
            .ARGS({"-y"})
            .ENV({"DOS_FAULTS=delete:GAME.SAV,rmdir:game0001"})
            .OUT("")
            .ERR("savehunt: cannot remove 'game0001': Permission denied\n")
            .STATUS(1)
            .LEFT("game0001/ "),
        CASE("-d directory refused")
            .TREE({"game0001/"})
            .ARGS({"-dgame0001"})
            .INPUT("y")
            .ENV({"DOS_FAULTS=delete:GAME.SAV,rmdir:game0001"})
            .OUT(BANNER + "Do you wish to delete directory game0001 (y/n)?\r\r\n\r\r\nRemoving "
                          "game0001...\r\r\n\r\r\ngame0001 could not be deleted.\r\n\r")
            .ERR("savehunt: cannot remove 'game0001': Permission denied\n")
            .STATUS(1)
            .LEFT("game0001/ "),
        CASE("a dry run lists what would be refused")
            .TREE({"game.sav", "game0001/"})
            .ARGS({"--dry-run", "-y"})
            .ENV({"DOS_FAULTS=delete:GAME.SAV,rmdir:game0001"})
            .OUT("Would remove game.sav\r\nWould remove game0001 directory\r\n")
            .ERR("")
            .STATUS(0)
            .LEFT("game.sav game0001/ "),
        // A file that stays inside keeps its directory: both are said, the file by its path.
        CASE("a file refused inside a directory")
            .TREE({"game0001/", "game0001/a", "game0001/b", "game0002/", "game0002/a"})
            .ARGS({"-y"})
            .ENV({"DOS_FAULTS=delete:a"})
            .OUT("")
            .ERR("savehunt: cannot remove 'game0001/a': Permission denied\n"
                 "savehunt: cannot remove 'game0001': Directory not empty\n"
                 "savehunt: cannot remove 'game0002/a': Permission denied\n"
                 "savehunt: cannot remove 'game0002': Directory not empty\n")
            .STATUS(1)
            .LEFT("game0001/ game0001/a game0002/ game0002/a "),
    };
}

// Output that cannot be written ends in status 2, said on standard error: help, version, a
// dry run's list, every message. A question that could not be shown is not answered, so
// nothing is deleted; -y writes nothing, and deletes.
TABLE(Savehunt, OutputThatCannotBeWritten, SAVEHUNT) {
    // The directory "other/" is what remains in the -y case, the one run here that must succeed
    // and delete in spite of the full device.
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "other/"};
    const std::string kept = "game.sav game0001/ game0001/f other/ ";
    // Expected exactly once for each failing run, however many pieces of text the program tried to
    // write.
    const std::string full = "savehunt: write error: No space left on device\n";
    // /dev/full accepts being opened and fails every write with "No space left on device". A
    // program that does not check its output when it flushes or closes would end in 0 here. In the
    // question cases a "y" is waiting, and it must not count, since the user has not seen what it
    // would agree to. "-x" writes to standard error alone, so its usual message appears and no
    // write error is added.
    return ALL_SKIPPED_IF(!EXISTS("/dev/full"), "no /dev/full here",
                          {
                              CASE("--help")
                                  .TREE(games)
                                  .ARGS({"--help"})
                                  .SHELL(INTO_FULL_DISK)
                                  .OUT("")
                                  .ERR(full)
                                  .STATUS(2)
                                  .LEFT(kept),
                              CASE("-h")
                                  .TREE(games)
                                  .ARGS({"-h"})
                                  .SHELL(INTO_FULL_DISK)
                                  .OUT("")
                                  .ERR(full)
                                  .STATUS(2)
                                  .LEFT(kept),
                              CASE("--version")
                                  .TREE(games)
                                  .ARGS({"--version"})
                                  .SHELL(INTO_FULL_DISK)
                                  .OUT("")
                                  .ERR(full)
                                  .STATUS(2)
                                  .LEFT(kept),
                              CASE("a dry run")
                                  .TREE(games)
                                  .ARGS({"--dry-run"})
                                  .INPUT("y\n")
                                  .SHELL(INTO_FULL_DISK)
                                  .OUT("")
                                  .ERR(full)
                                  .STATUS(2)
                                  .LEFT(kept),
                              CASE("a dry run's list alone")
                                  .TREE(games)
                                  .ARGS({"-n", "-y"})
                                  .SHELL(INTO_FULL_DISK)
                                  .OUT("")
                                  .ERR(full)
                                  .STATUS(2)
                                  .LEFT(kept),
                              CASE("the question unseen")
                                  .TREE(games)
                                  .INPUT("y\n")
                                  .SHELL(INTO_FULL_DISK)
                                  .OUT("")
                                  .ERR(full)
                                  .STATUS(2)
                                  .LEFT(kept),
                              CASE("-d: the question unseen")
                                  .TREE(games)
                                  .ARGS({"-dgame0001"})
                                  .INPUT("y\n")
                                  .SHELL(INTO_FULL_DISK)
                                  .OUT("")
                                  .ERR(full)
                                  .STATUS(2)
                                  .LEFT(kept),
                              CASE("nothing found")
                                  .TREE({"other/"})
                                  .SHELL(INTO_FULL_DISK)
                                  .OUT("")
                                  .ERR(full)
                                  .STATUS(2)
                                  .LEFT("other/ "),
                              CASE("-y writes nothing")
                                  .TREE(games)
                                  .ARGS({"-y"})
                                  .SHELL(INTO_FULL_DISK)
                                  .OUT("")
                                  .ERR("")
                                  .STATUS(0)
                                  .LEFT("other/ "),
                              CASE("a refused argument, and nothing written")
                                  .TREE(games)
                                  .ARGS({"-x"})
                                  .SHELL(INTO_FULL_DISK)
                                  .OUT("")
                                  .ERR("savehunt: invalid option '-x'\n")
                                  .STATUS(2)
                                  .LEFT(kept),
                          });
}

// Standard output closed, or its reader gone: status 2 for help, version and a dry run's list,
// nothing deleted; a reader gone is not told of.
TEST(Savehunt, OutputClosedOrIntoABrokenPipe) {
    const std::vector<ITEM> games = {"game.sav", "game0001/", "game0001/f", "other/"};
    const std::string kept = "game.sav game0001/ game0001/f other/ ";
    POSIX_ONLY("under wine a closed standard output takes the writes, and a broken pipe is "
               "\"Pipe not connected\"");
    // One directory serves all six runs, because none of them may delete: the third set of
    // arguments is a dry run, "-n -y". The single comparison at the end therefore covers them all.
    SCRATCH dir;
    BUILD(dir.path, games);
    // Writing to a closed descriptor and writing to a pipe without a reader fail differently. The
    // second normally also raises SIGPIPE, which would kill the program, so an ordinary exit
    // status of 2 has to be arranged for.
    for (auto output : {CONDITIONS::CLOSED, CONDITIONS::BROKEN_PIPE}) {
        CONDITIONS when;
        when.output = output;
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {"-n", "-y"}}) {
            RESULT r = RUN_UNDER(when, SAVEHUNT, args, dir.path);
            EXPECT_EQ(r.status, 2) << args[0];
            // The text on standard error is checked for the broken pipe alone; for a closed output
            // just the status is fixed.
            if (output == CONDITIONS::BROKEN_PIPE) {
                EXPECT_EQ(r.err, "") << args[0]; // a reader gone is no error to tell of
            }
        }
    }
    EXPECT_EQ(TREE(dir.path), kept);
}

// Where a mode cannot be changed by name without following a link (musl without /proc says
// ENOENT), a read-only save is still made writable, through a descriptor, and deleted.
TABLE(Savehunt, ReadOnlySavesWhereModesChangeOnlyThroughADescriptor, SAVEHUNT) {
    // Both "!" files are read-only, one at the top and one inside a directory, so the way round
    // the fault has to work at either level. An empty listing with status 0 and nothing on
    // standard error shows that the first failed attempt was not reported as an error.
    return ALL_SKIPPED_IF(
        WINDOWS_PROGRAMS() != nullptr,
        std::string("the Windows programs: ") +
            "the fault nochmodat has no Windows meaning: the layer there changes the "
            "read-only attribute through a handle only",
        {
            CASE("a read-only file and a read-only directory's file")
                .TREE({"game.sav!", "game0001/", "game0001/a!"})
                .ARGS({"-y"})
                .ENV({"DOS_FAULTS=nochmodat:game.sav,nochmodat:a"})
                .OUT("")
                .ERR("")
                .STATUS(0)
                .LEFT(""),
        });
}

// Uses real permissions where the table of refused deletions uses made-up faults. The two messages
// must have the same form in both: first the file by its path, then the directory that it keeps.
TEST(Savehunt, AsAnUnprivilegedUserWhatTheSystemRefusesIsReported) {
    POSIX_ONLY("wine runs a program as the user who starts it, and keeps no access lists");
    SCRATCH dir;
    BUILD(dir.path, {"game.sav", "game0001/", "game0001/kept"});
    int user = -1;
    if (geteuid() == 0) {
        // BUILD ran as root, so game0001 belongs to root and others cannot write in it. Opening
        // the top directory to all lets game.sav be deleted, which leaves exactly one refusal to
        // observe.
        user = 65534; // nobody: may delete at the top, not inside root's game0001
        chmod(dir.path.c_str(), 0777);
    } else {
        // Without root the program runs as the owner of the tree. Taking the write bit from the
        // directory is what protects the file in it, since deleting depends on the directory's
        // mode and not on the file's own.
        chmod((dir / "game0001").c_str(), 0555);
    }
    RESULT r = RUN(SAVEHUNT, {"-y"}, dir.path, "", {}, user);
    // Statuses that belong to launching a program and not to savehunt's own results: the switch to
    // another user did not work here, so there is nothing to judge.
    if (r.status == 126 || r.status == 127 || r.status == 125)
        GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "savehunt: cannot remove 'game0001/kept': Permission denied\n"
                     "savehunt: cannot remove 'game0001': Directory not empty\n");
    EXPECT_EQ(r.status, 1);
    // game.sav is gone although the run ended in 1: a refusal in one place does not hold up the
    // rest.
    EXPECT_EQ(TREE(dir.path), "game0001/ game0001/kept ");
}

// --trash: the run in work/, with the home trash at data/Trash (XDG_DATA_HOME), beside the
// same tree deleted for good in real/. The directory ends exactly as the real run leaves it;
// what went is in the trash's files/, each entry with an info file naming where it was, a
// directory the real run removes whole as one entry. -y is silent as ever.
std::set<std::string> NAMES_IN(const std::string &dir) {
    // A directory that cannot be opened gives an empty set. A trash that was never created thus
    // shows up as missing entries in the comparison and not as a crash. The set also sorts the
    // names, since readdir promises no order.
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}
// The Path= of each entry in the trash's files/, by the entry's name there.
std::map<std::string, std::string> TRASHED(const std::string &trash) {
    std::map<std::string, std::string> paths;
    // Goes by what lies in files/, so an info file without its entry is not noticed here, while an
    // entry without a usable info file is.
    for (const std::string &n : NAMES_IN(trash + "/files")) {
        // The desktop trash pairs files/NAME with info/NAME.trashinfo. The suffix is added to the
        // whole name, so game.sav belongs to game.sav.trashinfo.
        std::string info = READ_FILE(trash + "/info/" + (n + ".trashinfo"));
        // The leading newline makes the key match only at the start of a line; the header "[Trash
        // Info]" always takes the first line, so Path= is never at offset 0. With "[Trash
        // Info]\nPath=/w/a\n" the match is at 12, the value starts at 12 + 6 = 18 and the next
        // newline is at 22, which gives the four characters "/w/a". If no newline follows, the
        // length is huge and substr stops at the end of the text.
        size_t at = info.find("\nPath=");
        // The placeholder keeps the entry in the map, so a missing path fails the comparison by
        // name and does not simply vanish.
        paths[n] = at == std::string::npos
                       ? "<no info>"
                       : info.substr(at + 6, info.find('\n', at + 6) - (at + 6));
    }
    return paths;
}

// Each case runs the program twice on equal trees, once with the trash and once without, and
// demands the same remainder and status. The second run serves as the yardstick, so the expected
// leftovers need not be written down.
TEST(Savehunt, ToTheTrashTheDirectoryEndsAsTheRealRunLeavesIt) {
    // Under wine the Recycle Bin is the same desktop trash (XDG_DATA_HOME): one test for both.
    const std::string ro = "!";
    // Three kinds of directory are covered: game0001 holds files alone and moves whole, game0002
    // has a subdirectory and must stay while its file x goes by itself, and game0003 is empty and
    // still becomes an entry.
    const std::vector<ITEM> all = {"game.sav",  "GAME.001" + ro, "game1.dat",   "quarn.com",
                                   "kolby.out", "game0001/",     "game0001/a",  "game0001/b" + ro,
                                   "game0002/", "game0002/x",    "game0002/s/", "game0002/s/keep",
                                   "game0003/", "notes.txt"};
    // In the trash a file taken out of a kept directory lies under its bare name, so x maps to
    // "game0002/x". Status 1 in the cases that use the full tree comes from game0002, which stays
    // in both runs.
    const struct {
        const char *what;
        std::vector<ITEM> tree;
        std::vector<std::string> args;
        std::string input;
        // Entries expected in the trash: their name there, and their path from the directory.
        std::map<std::string, std::string> trashed;
        int status;
        // Just the beginning of the console text is fixed, enough to show the order and the
        // wording of the moves. An empty string has a special meaning: the run must print nothing
        // at all.
        std::string out_begins;
    } cases[] = {
        {"asked, from a pipe",
         all,
         {"--trash"},
         "y\n",
         {{"game.sav", "game.sav"},
          {"GAME.001", "GAME.001"},
          {"kolby.out", "kolby.out"},
          {"game0001", "game0001"},
          {"x", "game0002/x"},
          {"game0003", "game0003"}},
         1,
         ASKED + REMOVING + "Moving GAME.001 to the trash\r\nMoving game.sav to the trash\r\n"},
        {"-y -t",
         all,
         {"-y", "-t"},
         "",
         {{"game.sav", "game.sav"},
          {"GAME.001", "GAME.001"},
          {"kolby.out", "kolby.out"},
          {"game0001", "game0001"},
          {"x", "game0002/x"},
          {"game0003", "game0003"}},
         1,
         ""},
        {"-d NAME/ /T",
         all,
         {"-dGAME0001/", "/T"},
         "y",
         {{"game0001", "game0001"}},
         0,
         BANNER + "Do you wish to delete directory GAME0001 (y/n)?\r\r\n\r\r\nRemoving "
                  "GAME0001...\r\r\nMoving game0001 directory to the trash\r\n\r\r\nGAME0001 "
                  "has been moved to the trash.\r\n\r"},
        {"a directory whose files all go, but not its subdirectory",
         {"game0001/", "game0001/a", "game0001/sub/", "game0001/sub/f"},
         {"/t", "-y"},
         "",
         {{"a", "game0001/a"}},
         1,
         ""},
    };
    for (const auto &c : cases) {
        // Tree, yardstick and trash share one scratch directory and so one file system. The home
        // trash takes files from its own file system; from another one they would go elsewhere.
        SCRATCH top;
        const std::string work = top / "work", real = top / "real", data = top / "data";
        MAKE_DIRS(work);
        MAKE_DIRS(real);
        MAKE_DIRS(data); // where the desktop keeps its data: there, as it is on a desktop
        BUILD(work, c.tree);
        BUILD(real, c.tree);
        const std::string env = "XDG_DATA_HOME=" + data;
        RESULT t = RUN(SAVEHUNT, c.args, work, c.input, {env});
        // The yardstick run gets the same arguments without the trash switch, in whichever
        // spelling: "-dGAME0001/ /T" becomes "-dGAME0001/". The comparison ignores case, so "-t"
        // covers "-T" too.
        std::vector<std::string> for_good;
        for (const std::string &a : c.args)
            if (strcasecmp(a.c_str(), "--trash") != 0 && strcasecmp(a.c_str(), "-t") != 0 &&
                strcasecmp(a.c_str(), "/t") != 0)
                for_good.push_back(a);
        RESULT d = RUN(SAVEHUNT, for_good, real, c.input, {env});
        // The central check. TREE lists names relative to the directory it is given, so work and
        // real can be compared directly.
        EXPECT_EQ(TREE(work), TREE(real)) << c.what;
        EXPECT_EQ(t.status, c.status) << c.what << ": " << t.err;
        EXPECT_EQ(d.status, c.status) << c.what;
        // Here %D is filled in with HOST_PATH, because this test also runs with the Windows
        // programs, which print the path in the spelling of their host.
        const std::string begins = EXPAND(c.out_begins, HOST_PATH(work));
        EXPECT_EQ(t.out.substr(0, begins.size()), begins) << c.what << ": " << t.out;
        // An empty beginning matches any output, so silence has to be demanded explicitly.
        if (c.out_begins.empty()) {
            EXPECT_EQ(t.out, "") << c.what;
        }
        // The table gives paths relative to the directory, but the info files hold the full path
        // of origin, so the directory is put in front. Comparing whole maps also catches entries
        // that should not be in the trash.
        std::map<std::string, std::string> expected;
        for (const auto &[there, from] : c.trashed)
            expected[there] = work + ("/" + from);
        EXPECT_EQ(TRASHED(data + "/Trash"), expected) << c.what;
        // Having moved as one entry, game0001 must still contain its files. The read-only b is
        // among them.
        if (c.trashed.count("game0001")) {
            EXPECT_EQ(TREE(data + "/Trash/files/game0001"), "a b ") << c.what;
        }
    }
}

// What cannot go to the trash stays, with the reason, status 1; nothing is deleted in its
// place, and what the trash held stays as it was beside what comes.
TEST(Savehunt, ToTheTrashWhatCannotGoStays) {
    // The faults cover three situations: a single file, a directory that would go whole, and a
    // file in a directory that its subdirectory keeps anyway. game.001 has no fault and must go in
    // spite of the other refusals.
    SCRATCH top;
    const std::string work = top / "work", data = top / "data";
    MAKE_DIRS(work);
    MAKE_DIRS(data);
    BUILD(work, {"game.sav", "game.001", "game0001/", "game0001/a", "game0002/", "game0002/b",
                 "game0002/s/"});
    // The trash already holds an entry under the very name that game.001 would take. Its content
    // "older" and its path in /elsewhere make it possible to tell the old entry from the new one.
    BUILD(data, {"Trash/",
                 "Trash/files/",
                 "Trash/info/",
                 {"Trash/files/game.001", "older"},
                 {"Trash/info/game.001.trashinfo",
                  "[Trash Info]\nPath=/elsewhere/game.001\nDeletionDate=2020-01-01T00:00:00\n"}});
    // "trash:b" matches the file by its last part, as the delete faults do. A refusal of the whole
    // directory game0001 gives one message, and its file a is then not tried or named by itself.
    RESULT r = RUN(SAVEHUNT_SEAM, {"-y", "--trash"}, work, "",
                   {"XDG_DATA_HOME=" + data, "DOS_FAULTS=trash:game.sav,trash:game0001,trash:b"});
    EXPECT_EQ(r.out, "");
    // game0002 is reported twice over: b could not be moved, and the directory is not empty. The
    // wording "cannot move to the trash" sets these refusals apart from failed deletions.
    EXPECT_EQ(r.err, HOST_LINES("savehunt: cannot move to the trash 'game.sav': Permission denied\n"
                                "savehunt: cannot move to the trash 'game0001': Permission denied\n"
                                "savehunt: cannot move to the trash 'game0002/b': Permission "
                                "denied\n"
                                "savehunt: cannot move to the trash 'game0002': Directory not "
                                "empty\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(TREE(work), "game.sav game0001/ game0001/a game0002/ game0002/b game0002/s/ ");
    std::map<std::string, std::string> trashed = TRASHED(data + "/Trash");
    // This count has to come before the lookup below, because operator[] on a map adds an empty
    // entry for a name that is missing.
    EXPECT_EQ(trashed.size(), 2u);
    EXPECT_EQ(trashed["game.001"], "/elsewhere/game.001");
    EXPECT_EQ(READ_FILE(data + "/Trash/files/game.001"), "older");
    // The name under which the newcomer is stored is left to the trash, so the entry is found by
    // its path of origin. Exactly one entry with a different name must point to the game.001 of
    // this run.
    int found = 0;
    for (const auto &[there, from] : trashed)
        found += there != "game.001" && from == work + "/game.001";
    EXPECT_EQ(found, 1) << "the new game.001 beside the old";
}

// Random trees against an independent statement of what must survive "savehunt -y".
std::string UP(std::string s) {
    // The cast to unsigned char is needed: toupper takes values from 0 to 255 or EOF, and a plain
    // char may be negative.
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string BASE(const std::string &n) {
    // Everything before the last dot, in capitals: "game.sav.bak" gives "GAME.SAV", ".game" gives
    // an empty string, and a name without a dot is returned whole.
    return UP(n.substr(0, n.rfind('.') == std::string::npos ? n.size() : n.rfind('.')));
}
bool HAS_DOT(const std::string &n) {
    return n.find('.') != std::string::npos;
}

// Builds trees at random, works out from plain rules what must be left, and compares that with
// what the program leaves. The rules are written out again here and share no code with the
// program, so a change of its behaviour has to be made in both places.
TEST(Savehunt, RandomTreesKeepExactlyWhatTheyShould) {
    SCRATCH outside;
    BUILD(outside.path, {"canary!", "dir/", "dir/canary"});
    // Links in the trees lead to this directory, which stays the same through all the rounds. The
    // snapshot taken now is compared after each round, so a link that was followed shows in the
    // round where it happened.
    std::string outside_before = SNAPSHOT(outside.path);
    // Besides real saves the names hold near misses: nine characters (game00001), a directory name
    // with a dot (game2.d), a letter in front (agame.sav), two dots (game.sav.bak) and nothing
    // before the dot (.game).
    const std::vector<std::string> names = {
        "game.sav",  "GAME.001", "game",      "Game1.dat", "game0001",     "GAME0002",
        "game00001", "gamer.x",  "quarn.com", "QUARN.COM", "kolby.out",    "Ferin.Dat",
        "notes.txt", "game.lnk", "game2.d",   "agame.sav", "game.sav.bak", ".game"};
    // Under wine, no links: it shows a link to a file as the file (see above).
    const bool links = WINDOWS_PROGRAMS() == nullptr;
    // The seed is fixed, and the standard defines what mt19937 yields, so a failing round number
    // can be reproduced. The choices below use % on the raw numbers, because the library's
    // distributions may differ from one implementation to another.
    std::mt19937 rng(1994);
    for (int round = 0; round < 150; round++) {
        SCRATCH dir;
        std::set<std::string> used;
        struct CHOICE {
            std::string name;
            int kind; // 0 file, 1 read-only file, 2 dir, 3 dir with a subdirectory, 4 link to a
                      // file, 5 link to a dir
        };
        std::vector<CHOICE> items;
        std::vector<ITEM> tree;
        for (const std::string &n : names) {
            // About half of the names are left out each round. Names already used in another case
            // are skipped as well: quarn.com and QUARN.COM would be the same file on a host that
            // ignores case.
            if (rng() % 2 || used.count(UP(n)))
                continue;
            used.insert(UP(n));
            // Any name can become any kind, so there are also directories called game.sav and
            // plain files called game0001. Without links the choice stops at 3.
            CHOICE it{n, static_cast<int>(rng() % (links ? 6 : 4))};
            items.push_back(it);
            switch (it.kind) {
            case 0:
                tree.push_back(n);
                break;
            case 1:
                tree.push_back(n + "!");
                break;
            case 2:
                // The read-only file b checks that such files are cleared away inside directories
                // too. The link l leads outside, so a program that deleted or changed its target
                // would be caught by the snapshot.
                tree.insert(tree.end(), {n + "/", n + "/a", n + "/b!"});
                if (links)
                    tree.push_back(n + "/l->" + outside / "canary");
                break;
            case 3:
                tree.insert(tree.end(), {n + "/", n + "/a", n + "/sub/", n + "/sub/keep"});
                break;
            case 4:
                tree.push_back(n + "->" + outside / "canary");
                break;
            case 5:
                tree.push_back(n + "->" + outside / "dir");
                break;
            }
        }
        BUILD(dir.path, tree);

        bool marker = false, detected = false;
        // The first pass looks at the whole tree, because whether one entry goes can depend on
        // another that comes later in the list. Links count as files in both passes, whatever they
        // lead to.
        for (const CHOICE &it : items) {
            bool is_dir = it.kind == 2 || it.kind == 3;
            marker |= !is_dir && UP(it.name) == "QUARN.COM";
            size_t len = BASE(it.name).size();
            // What lets a run begin: a directory without a dot, starting with "game" and at most
            // eight characters long, or something other than a directory called game.sav. So
            // game0001 is enough, while game00001 and game2.d are not.
            detected |=
                is_dir && !HAS_DOT(it.name) && UP(it.name).rfind("GAME", 0) == 0 && len <= 8;
            detected |= !is_dir && UP(it.name) == "GAME.SAV";
        }
        std::vector<std::string> left;
        bool kept_any = false;
        for (const CHOICE &it : items) {
            bool is_dir = it.kind == 2 || it.kind == 3;
            std::string n = it.name;
            bool goes = false;
            if (detected && !is_dir)
                goes =
                    BASE(n) == "GAME" || (marker && (UP(n) == "KOLBY.OUT" || UP(n) == "FERIN.DAT"));
            // This rule is wider than the one for detection: neither the length nor a dot matters
            // any more. The directories game00001 and gamer.x are left alone when they are the
            // only candidates, but are emptied when a game.sav lies beside them.
            bool emptied = detected && is_dir && BASE(n).rfind("GAME", 0) == 0;
            if (goes)
                continue;
            if (emptied && it.kind == 2)
                continue;
            // The file a inside has gone, while sub and its content remain untouched. Such a
            // directory is also what makes the expected status 1.
            if (emptied) { // its subdirectory keeps it
                kept_any = true;
                left.insert(left.end(), {n + "/", n + "/sub/", n + "/sub/keep"});
                continue;
            }
            // Whatever reaches this point stays complete, so the entries repeat what was built,
            // without the read-only mark and, for links, without the target.
            switch (it.kind) {
            case 0:
            case 1:
                left.push_back(n);
                break;
            case 2:
                left.insert(left.end(), {n + "/", n + "/a", n + "/b"});
                if (links)
                    left.push_back(n + "/l->");
                break;
            case 3:
                left.insert(left.end(), {n + "/", n + "/a", n + "/sub/", n + "/sub/keep"});
                break;
            default:
                left.push_back(n + "->");
            }
        }
        // The entries were collected in the order of the name list, but a listing is in byte
        // order. Whole entries are sorted, marks like "/" and "->" included, so that directories
        // and their contents fall into place.
        std::sort(left.begin(), left.end());
        std::string expected;
        for (auto &l : left)
            expected += l + " ";

        RESULT r = RUN(SAVEHUNT, {"-y"}, dir.path);
        EXPECT_EQ(r.out, "");
        // A run that found nothing and one that deleted all it should both end in 0. A directory
        // kept by its subdirectory is the one reason for a 1 in these trees.
        EXPECT_EQ(r.status, kept_any ? 1 : 0) << "round " << round;
        // Stops at the first tree that differs, so the round in the message is the one to look
        // into.
        ASSERT_EQ(TREE(dir.path), expected) << "round " << round;
        ASSERT_EQ(SNAPSHOT(outside.path), outside_before) << "round " << round;
    }
    struct stat st;
    ASSERT_EQ(stat((outside / "canary").c_str(), &st), 0);
    // The file outside was built read-only, and read-only saves are made writable before they are
    // deleted. If that step had gone through a link, the mode here would no longer be 0444.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

} // namespace
