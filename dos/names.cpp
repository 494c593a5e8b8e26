// DOS names on every host: the one case fold (a to z, and beyond ASCII as the host folds its
// names; no locale), the comparison that ignores case, the wildcard patterns, and the order of
// a search.
#include "dos.h"
#include "host.h"
#include "shared.h"

#include <algorithm>
#include <cstring>

namespace {

char FOLD(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Matches one part (name or extension) by the DOS rules.
bool MATCH_PART(const char *p, const char *pend, const char *n, const char *nend) {
    for (; p < pend; p++) {
        // Whatever follows the star in this part is ignored: A*B matches AC.
        if (*p == '*')
            return true;
        if (*p == '?') {
            if (n < nend)
                n++;
            continue;
        }
        if (n == nend || FOLD(*p) != FOLD(*n))
            return false;
        n++;
    }
    return n == nend;
}

bool BEYOND_ASCII(const char *s) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and never
    // found.
    for (; *s != '\0'; s++)
        if (static_cast<unsigned char>(*s) >= 0x80)
            return true;
    return false;
}

} // namespace

std::string FOLDED(const std::string &s) {
    std::string f(s);
    for (char &c : f)
        c = FOLD(c);
    return BEYOND_ASCII(f.c_str()) ? HOST_FOLD(f) : f;
}

int DOS_STRICMP(const char *a, const char *b) {
    if (BEYOND_ASCII(a) || BEYOND_ASCII(b)) {
        std::string fa = FOLDED(a), fb = FOLDED(b);
        return strcmp(fa.c_str(), fb.c_str());
    }
    // Letters compare as capitals, so '_' (0x5F) sorts after them: "a_" comes after "ab" (0x42).
    // Equal bytes that are zero end both strings.
    for (;; a++, b++) {
        int ca = static_cast<unsigned char>(FOLD(*a)), cb = static_cast<unsigned char>(FOLD(*b));
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

bool DOS_MATCH(const char *pattern, const char *name) {
    if (BEYOND_ASCII(pattern) || BEYOND_ASCII(name)) {
        std::string fp = FOLDED(pattern), fn = FOLDED(name);
        // Recursing only when folding changed something ends the recursion, provided HOST_FOLD
        // leaves its own result unchanged.
        if (fp != pattern || fn != name)
            return DOS_MATCH(fp.c_str(), fn.c_str());
    }
    // The last dot splits: A.B.C is A.B and C. Without a dot the extension is empty, so * matches
    // README but not A.TXT, while *.* matches both.
    const char *pdot = strrchr(pattern, '.'), *ndot = strrchr(name, '.');
    const char *pend = pattern + strlen(pattern), *nend = name + strlen(name);
    const char *pbase = pdot ? pdot : pend, *nbase = ndot ? ndot : nend;
    return MATCH_PART(pattern, pbase, name, nbase) &&
           MATCH_PART(pdot ? pdot + 1 : pend, pend, ndot ? ndot + 1 : nend, nend);
}

void IN_SEARCH_ORDER(std::vector<std::pair<std::string, FIND_RECORD::ENTRY>> *found,
                     FIND_RECORD *rec) {
    // Equal keys fall back to the name, which keeps the order repeatable.
    std::sort(found->begin(), found->end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
    });
    rec->ENTRIES.reserve(found->size());
    for (auto &f : *found)
        rec->ENTRIES.push_back(std::move(f.second));
}

// The pointer lasts only until ENTRIES is changed. At the end, the record keeps the last entry's
// fields.
const FIND_RECORD::ENTRY *TAKE_NEXT(FIND_RECORD *rec) {
    if (rec->NEXT >= rec->ENTRIES.size())
        return nullptr;
    const FIND_RECORD::ENTRY &e = rec->ENTRIES[rec->NEXT++];
    rec->ATTRIB = e.attrib;
    rec->TIME = e.time;
    rec->DATE = e.date;
    rec->SIZE = e.size;
    rec->NAME = e.name;
    return &e;
}

bool NAME_PARTS(const char *name, std::vector<std::string> *parts) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    std::string all(name);
    if (all.empty() || separator(all[0]) || (all.size() > 1 && all[1] == ':') ||
        separator(all.back()))
        return false;
    size_t start = 0;
    // Running to i == size closes the last part, which no separator follows.
    for (size_t i = 0; i <= all.size(); i++) {
        if (i < all.size() && !separator(all[i]))
            continue;
        std::string part = all.substr(start, i - start);
        start = i + 1;
        // On this failure, parts already holds the names before the "..".
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts->push_back(part);
    }
    return !parts->empty();
}
