// The programs on a pseudo-terminal: the answer taken as a typed line, and the console's
// output going out at once (the dots as the pieces are read), against the same into a pipe.
#include "harness.h"

#include <gtest/gtest.h>

namespace {

const std::string BANNER_OF_FINDER = "Kestrava saved game finder.\r\r\n\r\r\n";

// SAVEHUNT's question, which ASKED ends with.
const std::string QUESTION = "Do you wish to delete them (y/n)?";
const std::string NOTHING_DELETED = "savehunt: nothing deleted\n";

// ASKED as on a terminal: what a yes deletes (list, the lines after the heading, on standard
// error) told before the question.
std::string LISTED(const std::string &list, const char *heading = "A yes deletes, for good:\n") {
    std::string asked = ASKED;
    return asked.insert(asked.find(QUESTION), heading + list);
}

// The answer is the first key of the line typed, and all of that line is read: nothing of it
// is left for the shell after the program. Lines typed ahead are answers one by one: the
// first answers, the next stay.
TEST(Terminal, TheAnswerIsATypedLine) {
    POSIX_ONLY("on a terminal wine puts its own console between the program and the keys, "
               "and this run of it never ends");
    const struct {
        const char *what;
        std::string ahead, typed; // typed before the question is waited for, and after it
        std::string out;
        int status;
        std::string left, unread;
    } cases[] = {
        {"yes", "", "yes\r",
         LISTED("  game.sav\n") + "\r\r\nRemoving saved games in %D...\r\r\nRemoving game.sav\r\n" +
             "\r\r\nKVA saved games have been deleted.\r\n\r",
         0, "notes.txt ", ""},
        {"no thanks", "", "no thanks\r", LISTED("  game.sav\n") + NOTHING_DELETED, 0,
         "game.sav notes.txt ", ""},
        {"Enter alone", "", "\r", LISTED("  game.sav\n") + NOTHING_DELETED, 0,
         "game.sav notes.txt ", ""},
        {"end of input", "", "\x04", LISTED("  game.sav\n") + NOTHING_DELETED, 0,
         "game.sav notes.txt ", ""},
        {"typed ahead", "n\ry\r", "", LISTED("  game.sav\n") + NOTHING_DELETED, 0,
         "game.sav notes.txt ", "y\n"},
    };
    for (const auto &c : cases) {
        SCRATCH dir;
        BUILD(dir.path, {"game.sav", "notes.txt"});
        ON_TERMINAL run(SAVEHUNT, {}, dir.path);
        run.TYPE(c.ahead);
        // On the screen while the answer is awaited, before any is typed.
        EXPECT_TRUE(run.WAIT_FOR(QUESTION)) << c.what << ": " << run.out;
        run.TYPE(c.typed);
        RESULT r = run.FINISH();
        EXPECT_EQ(r.out, EXPAND(c.out, dir.path)) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(TREE(dir.path), c.left) << c.what;
        EXPECT_EQ(run.left, c.unread) << c.what;
    }
}

// On a terminal the question comes after what a yes would do, listed as the dry run has it:
// a file a line, a directory by the count of its files, what stays with why; past 20 lines
// the rest counted. Nothing is deleted on a no, which is said.
TEST(Terminal, WhatAYesDeletesIsListedBeforeTheQuestion) {
    POSIX_ONLY("on a terminal wine puts its own console between the program and the keys, "
               "and this run of it never ends");
    std::vector<ITEM> many = {"game.sav", "game1.dat", "notes.txt"};
    for (int i = 0; i < 22; i++)
        many.push_back("game." + std::to_string(100 + i));
    const std::vector<ITEM> dirs = {"game.sav",   "game0001/",  "game0001/a",    "game0001/b",
                                    "game0001/c", "game0002/",  "game0002/x",    "game0002/s/",
                                    "Game3/",     "Game3/only", "game0004/",     "quarn.com",
                                    "kolby.out",  "other/",     "other/game.sav"};
    std::string first20;
    for (int i = 0; i < 20; i++)
        first20 += "  game." + std::to_string(100 + i) + "\n";
    const struct {
        const char *what;
        std::vector<ITEM> tree;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"a directory by its count, and what stays",
         dirs,
         {},
         LISTED("  game.sav\n  kolby.out\n  game0001 directory: 3 files\n"
                "  game0002 directory: 1 file; the directory stays, it holds game0002/s\n"
                "  game0004 directory: 0 files\n  Game3 directory: 1 file\n")},
        {"past 20 lines the first 20", many, {}, LISTED(first20 + "  ... and 3 more\n")},
        {"to the trash",
         dirs,
         {"--trash"},
         LISTED("  game.sav\n  kolby.out\n  game0001 directory: 3 files\n"
                "  game0002 directory: 1 file; the directory stays, it holds game0002/s\n"
                "  game0004 directory: 0 files\n  Game3 directory: 1 file\n",
                "A yes moves to the trash:\n")},
        {"-d",
         dirs,
         {"-dGAME0001"},
         BANNER_OF_FINDER + "A yes deletes, for good:\n  game0001 directory: 3 files\n" +
             "Do you wish to delete directory GAME0001 (y/n)?\r\r\n"},
    };
    for (const auto &c : cases) {
        SCRATCH dir;
        BUILD(dir.path, c.tree);
        const std::string before = SNAPSHOT(dir.path);
        ON_TERMINAL run(SAVEHUNT, c.args, dir.path);
        EXPECT_TRUE(run.WAIT_FOR("(y/n)?")) << c.what << ": " << run.out;
        run.TYPE("n\r");
        RESULT r = run.FINISH();
        EXPECT_EQ(r.out, EXPAND(c.out, dir.path) + NOTHING_DELETED) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(SNAPSHOT(dir.path), before) << c.what;
    }
}

// Standard output into a file while the answer is typed at the terminal: the question is
// on standard error too, where it is seen, after the list; the file gets the original's
// bytes, and a no is said on standard error. A yes deletes as ever.
TEST(Terminal, TheQuestionWhereTheAnswerIsTyped) {
    POSIX_ONLY("on a terminal wine puts its own console between the program and the keys, "
               "and this run of it never ends");
    for (const std::string typed : {"n\r", "y\r"}) {
        SCRATCH dir, elsewhere;
        BUILD(dir.path, {"game.sav", "notes.txt"});
        const std::string log = elsewhere / "log.txt";
        ON_TERMINAL run(SAVEHUNT, {}, dir.path, {}, log);
        EXPECT_TRUE(run.WAIT_FOR(QUESTION)) << typed << ": " << run.out;
        run.TYPE(typed);
        RESULT r = run.FINISH();
        const std::string screen = "A yes deletes, for good:\n  game.sav\n" + QUESTION + " ";
        if (typed == "n\r") {
            EXPECT_EQ(r.out, screen + NOTHING_DELETED);
            EXPECT_EQ(READ_FILE(log), EXPAND(ASKED, dir.path));
            EXPECT_EQ(TREE(dir.path), "game.sav notes.txt ");
        } else {
            EXPECT_EQ(r.out, screen);
            EXPECT_EQ(READ_FILE(log),
                      EXPAND(ASKED, dir.path) +
                          EXPAND("\r\r\nRemoving saved games in %D...\r\r\n", dir.path) +
                          "Removing game.sav\r\n\r\r\nKVA saved games have been deleted.\r\n\r");
            EXPECT_EQ(TREE(dir.path), "notes.txt ");
        }
        EXPECT_EQ(r.status, 0);
    }
}

// The test build writes a "|" straight to standard output at each read of a scan of
// large.dat (three pieces, the last short), past the console: where it lands tells what the
// console had written out by then. On a terminal each piece is a read of its own and its dot
// is out before the next read; into a pipe one read takes the file, and the output goes out
// in blocks of 512 bytes whatever they end in.
TEST(Terminal, DotsFollowTheReadingAndThePipeGetsBlocks) {
    POSIX_ONLY("on a terminal wine puts its own console between the program and the output, "
               "which adds escape sequences of its own");
    const std::string large = PATTERN_BYTES(80000, 7), small = "readme\n";
    const std::string &banner = FILEVET_BANNER;
    const std::string all_clear = "\r\nAll KVA:Diamondia '94 program files are valid.\r\n";
    const std::string checking = "Checking:    LARGE.DAT ";
    std::string smalls, small_lines;
    for (int i = 0; i < 20; i++) {
        smalls += RECORD("README.TXT", REFERENCE_FILE_CRC(small));
        small_lines += "Checking:   README.TXT .OK\r\n";
    }
    // 627 bytes are written when the file is read: the first 512 are out.
    const std::string held = banner + small_lines + checking + "...OK\r\n" + all_clear;
    const struct {
        const char *what;
        bool terminal;
        std::string database, out;
    } cases[] = {
        {"on a terminal", true, "",
         banner + checking + ".|.|.|OK\r\n" + all_clear + TOTALS(1, 0, 0)},
        {"into a pipe", false, "", "|" + banner + checking + "...OK\r\n" + all_clear},
        {"into a pipe, more than a block first", false, smalls,
         held.substr(0, 512) + "|" + held.substr(512)},
    };
    for (const auto &c : cases) {
        SCRATCH dir;
        BUILD(dir.path,
              {{"readme.txt", small},
               {"large.dat", large},
               {"FILEVET.DAT", c.database + RECORD("LARGE.DAT", REFERENCE_FILE_CRC(large))}});
        const std::vector<std::string> env = {"TZ=UTC0", "DOS_FAULTS=mark:large.dat"};
        RESULT r;
        if (c.terminal) {
            ON_TERMINAL run(FILEVET_SEAM, {}, dir.path, env);
            r = run.FINISH();
        } else {
            r = RUN(FILEVET_SEAM, {}, dir.path, "", env);
        }
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

// On a terminal FILEVET's output ends with a line end, so that the shell's prompt starts a
// line of its own; the advice's last sentence has none, and into a pipe it keeps none.
// Standard error is the same terminal: its line comes after the verdict it is about.
TEST(Terminal, TheOutputEndsWithALineEnd) {
    POSIX_ONLY("on a terminal wine puts its own console between the program and the output, "
               "which adds escape sequences of its own");
    const std::string &banner = FILEVET_BANNER, &recorded = RECORDED;
    const std::string advice = ADVICE + "  1 files were not found.\r\n";
    const std::string checked = banner + "Checking:         NONE NOT FOUND!!!\r\n";
    const std::string said = "filevet: NONE: No such file or directory\n";
    const std::string after = TOTALS(0, 0, 1) + REPAIR_HINT();
    const struct {
        const char *what;
        bool terminal;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"on a terminal", true, {}, checked + said + advice + recorded + "\r\n" + after},
        {"into a pipe", false, {}, checked + advice + recorded},
        {"--verify on a terminal: the counts end it",
         true,
         {"--verify"},
         checked + said + advice + VERIFIED(0, 0, 1) + REPAIR_HINT()},
    };
    for (const auto &c : cases) {
        SCRATCH dir;
        BUILD(dir.path, {{"FILEVET.DAT", RECORD("NONE", 0)}});
        RESULT r;
        if (c.terminal) {
            ON_TERMINAL run(FILEVET, c.args, dir.path);
            r = run.FINISH();
        } else {
            r = RUN(FILEVET, c.args, dir.path);
            EXPECT_EQ(r.err, said + after) << c.what;
        }
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
    }
}

// Quiet on a terminal, a check keeps one status line on standard error: drawn at once, drawn
// again in place as files are done, taken away before each line printed (and drawn after it)
// and before the verdict. How often it is redrawn in between depends on the clock, so each
// drawing is taken as it comes: what matters is its order with the rest.
TEST(Terminal, AQuietCheckShowsHowFarItIs) {
    POSIX_ONLY("on a terminal wine puts its own console between the program and the output, "
               "which adds escape sequences of its own");
    const std::string big = PATTERN_BYTES(70000, 1), small = "readme\n";
    SCRATCH dir;
    BUILD(dir.path,
          {{"kva.exe", big},
           {"readme.txt", small},
           {"FILEVET.DAT", RECORD("KVA.EXE", static_cast<uint16_t>(REFERENCE_FILE_CRC(big) + 1)) +
                               RECORD("README.TXT", REFERENCE_FILE_CRC(small))}});
    ON_TERMINAL run(FILEVET, {"-q"}, dir.path, {"TZ=UTC0"});
    RESULT r = run.FINISH();
    // A drawing: a carriage return and the line, padded over a longer one before it; taking
    // it away: a carriage return, blanks over it, a carriage return.
    const std::string drawing = "\rfilevet: ";
    std::string plain, first;
    std::vector<std::string> drawn;
    bool shown = false;
    for (size_t at = 0; at < r.out.size();) {
        size_t blanks = r.out.find_first_not_of(' ', at + 1);
        if (r.out[at] == '\r' && blanks != std::string::npos && blanks > at + 1 &&
            r.out[blanks] == '\r') {
            shown = false;
            at = blanks + 1;
        } else if (r.out.compare(at, drawing.size(), drawing) == 0 &&
                   r.out.find(" of 2 files, ", at) < r.out.find_first_of("\r\n", at + 1)) {
            if (first.empty())
                first = plain;
            size_t end = r.out.find_first_of("\r\n", at + 1);
            drawn.push_back(r.out.substr(at + 1, end - at - 1));
            shown = true;
            at = end;
        } else {
            if (shown)
                ADD_FAILURE() << "printed over the status line: " << r.out.substr(at);
            shown = false;
            plain += r.out[at++];
        }
    }
    EXPECT_FALSE(shown) << "the status line is left on the screen";
    ASSERT_GE(drawn.size(), 2u) << r.out;
    EXPECT_EQ(first, FILEVET_BANNER) << "drawn first right after the banner";
    EXPECT_EQ(drawn[0].substr(0, 34), "filevet: 0 of 2 files, 0 of 69 KiB");
    // Drawn again at once after the problem's lines, which took it away.
    EXPECT_EQ(drawn[1].substr(0, 35), "filevet: 1 of 2 files, 68 of 69 KiB");
    EXPECT_EQ(plain, FILEVET_BANNER + "Checking:      KVA.EXE ...CORRUPTED!!!\r\n" +
                         "filevet: KVA.EXE: checksum differs from the record\n" + ADVICE +
                         "\r\n  1 files are corrupted.\r\n" + RECORDED + "\r\n" + TOTALS(1, 1, 0) +
                         REPAIR_HINT());
    EXPECT_EQ(r.status, 1);
}

} // namespace
