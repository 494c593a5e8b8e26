// SAVEHUNT's option parsing over arbitrary arguments (NUL-separated), held to what the
// options promise. Accepted are "--dry-run", "--trash", "--help", "--version" and the
// one-letter options y, d, t, n, h and ? after "-" or "/" (either case, anything after the
// letter; on POSIX a "/" argument holding another "/" is a path, not a switch); anything else
// makes the parse fail, and so does a "-d" that names nothing. When it does not: batch mode
// iff some "-y"/"/y"; single-directory mode iff some "-d"/"/d", the name being the start, at
// most 13 characters, of what follows the letter in the last of them, or when nothing does,
// of the next argument if that is no option, less a leading "./" or ".\" and a trailing "/"
// or "\" (as users type them). DIRMASK stays terminated whatever the arguments.
#define main SAVEHUNT_MAIN
#include "../../finder/savehunt.cpp"
#undef main

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void REQUIRE(bool holds) {
    if (!holds)
        abort();
}

// An option with this letter, in either case: "-" or "/", then the letter.
bool OPTION(const std::string &arg, char lower, char upper) {
    return arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/') &&
           (arg[1] == lower || arg[1] == upper);
}

// What the parser takes for an option rather than a word or a path.
bool SWITCH(const std::string &arg) {
#ifdef _WIN32
    bool path = false;
#else
    bool path = arg[0] == '/' && (arg.size() == 1 || arg.find('/', 1) != std::string::npos);
#endif
    return !arg.empty() && (arg[0] == '-' || (arg[0] == '/' && !path));
}

bool ACCEPTED(const std::string &arg) {
    if (arg.compare(0, 2, "--") == 0)
        return arg == "--dry-run" || arg == "--trash" || arg == "--help" || arg == "--version";
    return SWITCH(arg) && arg.size() >= 2 && strchr("yYdDtTnNhH?", arg[1]) != nullptr;
}

// A directory's name without what shells and completion add around it.
std::string TYPED(std::string name) {
    while (name.size() >= 2 && name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
        name.erase(0, 2);
    while (!name.empty() && (name.back() == '/' || name.back() == '\\'))
        name.pop_back();
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096)
        return 0;
    std::vector<std::string> args = {"savehunt"};
    std::string current;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    CHECKMODE = 0;
    BATCHMODE = 0;
    // Bytes past the mask's end are not to be relied on: a -d name must end itself.
    memset(DIRMASK, 'x', sizeof DIRMASK - 1);
    strcpy(DIRMASK, "game*.*");
    bool good = PARSE_OPTIONS(static_cast<int>(args.size()), argv.data());
    REQUIRE(DIRMASK[80] == '\0');

    bool accepted = true, batch = false, single = false;
    std::string name;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &arg = args[i];
        accepted = accepted && ACCEPTED(arg);
        if (arg.compare(0, 2, "--") == 0)
            continue;
        batch = batch || OPTION(arg, 'y', 'Y');
        if (OPTION(arg, 'd', 'D')) {
            single = true;
            name = arg.substr(2);
            if (name.empty() && i + 1 < args.size() && !SWITCH(args[i + 1]))
                name = args[++i];
            name = TYPED(name);
            accepted = accepted && !name.empty();
        }
    }
    REQUIRE(good == accepted);
    if (!good)
        return 0;
    REQUIRE(BATCHMODE == (batch ? 1 : 0));
    REQUIRE(CHECKMODE == (single ? 1 : 0));
    size_t length = strlen(DIRMASK);
    if (!single) {
        REQUIRE(strcmp(DIRMASK, "game*.*") == 0);
    } else {
        REQUIRE(length <= 13 && name.compare(0, length, DIRMASK) == 0);
        REQUIRE(name.size() > 13 || length == name.size());
    }
    return 0;
}
