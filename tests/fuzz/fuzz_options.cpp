// SAVEHUNT's option parsing over arbitrary arguments (NUL-separated), held to what the
// options say: any y option is batch mode; the last d option gives the name, its first 13
// characters, and single-directory mode.
#define main SAVEHUNT_MAIN
#include "../../finder/savehunt.cpp"
#undef main

#include <cstdlib>
#include <string>
#include <vector>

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
    strcpy(DIRMASK, "game*.*");
    PARSE_OPTIONS(static_cast<int>(args.size()), argv.data());

    bool batch = false, single = false;
    std::string name = "game*.*";
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a.size() < 2 || (a[0] != '-' && a[0] != '/'))
            continue;
        if (a[1] == 'y' || a[1] == 'Y')
            batch = true;
        if (a[1] == 'd' || a[1] == 'D') {
            single = true;
            name = a.substr(2, 13);
        }
    }
    if (BATCHMODE != (batch ? 1 : 0) || CHECKMODE != (single ? 1 : 0) || DIRMASK[80] != '\0' ||
        name != DIRMASK)
        abort();
    return 0;
}
