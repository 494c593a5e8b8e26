// SAVEHUNT's option parsing over arbitrary arguments (NUL-separated), held to what the
// options promise: any argument "-y" or "/y" (either case, anything after the letter) means
// batch mode; any "-d" or "/d" means single-directory mode, the name being the start, at most
// 13 characters, of what follows the letter in the last of them (all of it when no longer);
// without one the mask stays "game*.*". DIRMASK stays terminated whatever the arguments.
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
    PARSE_OPTIONS(static_cast<int>(args.size()), argv.data());

    bool batch = false;
    const std::string *last_d = nullptr;
    for (size_t i = 1; i < args.size(); i++) {
        batch = batch || OPTION(args[i], 'y', 'Y');
        if (OPTION(args[i], 'd', 'D'))
            last_d = &args[i];
    }
    REQUIRE(BATCHMODE == (batch ? 1 : 0));
    REQUIRE(CHECKMODE == (last_d != nullptr ? 1 : 0));
    REQUIRE(DIRMASK[80] == '\0');
    size_t length = strlen(DIRMASK);
    if (last_d == nullptr) {
        REQUIRE(strcmp(DIRMASK, "game*.*") == 0);
    } else {
        std::string name = last_d->substr(2);
        REQUIRE(length <= 13 && name.compare(0, length, DIRMASK) == 0);
        REQUIRE(name.size() > 13 || length == name.size());
    }
    return 0;
}
