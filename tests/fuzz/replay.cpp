// Runs fuzz targets over saved inputs (files, or every file of a directory), so that the
// corpus serves as regression tests in an ordinary build.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int RUN_FILE(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

int main(int argc, char **argv) {
    int runs = 0;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st) != 0)
            return 2;
        if (!S_ISDIR(st.st_mode)) {
            runs += RUN_FILE(argv[i]);
            continue;
        }
        DIR *d = opendir(argv[i]);
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                runs += RUN_FILE(std::string(argv[i]) + "/" + e->d_name);
        closedir(d);
    }
    printf("%d inputs replayed\n", runs);
    return runs > 0 ? 0 : 2;
}
