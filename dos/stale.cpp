// Who is told of a stale temporary file the layer removed: the program, which says it in its
// own name.
#include "shared.h"

namespace {
DOS_STALE_FN TELL = nullptr;
}

void DOS_ON_STALE(DOS_STALE_FN tell) {
    TELL = tell;
}

void TELL_STALE(const char *name) {
    if (TELL != nullptr)
        TELL(name);
}
