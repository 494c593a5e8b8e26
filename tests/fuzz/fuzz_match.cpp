// The pattern matcher against a slow one written straight from the rules: a name and a
// pattern split at their last dot; in each part "?" is any one character, or none at the end
// of the part; "*" matches the rest of the part; letters compare ignoring ASCII case.
#include "dos.h"

#include <cstdlib>
#include <string>

namespace {

char FOLD(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool PART(const std::string &p, const std::string &n) {
    if (p.empty())
        return n.empty();
    if (p[0] == '*')
        return true;
    if (p[0] == '?')
        return n.empty() ? PART(p.substr(1), n) : PART(p.substr(1), n.substr(1));
    return !n.empty() && FOLD(p[0]) == FOLD(n[0]) && PART(p.substr(1), n.substr(1));
}

void SPLIT(const std::string &s, std::string *base, std::string *ext) {
    size_t dot = s.rfind('.');
    *base = dot == std::string::npos ? s : s.substr(0, dot);
    *ext = dot == std::string::npos ? "" : s.substr(dot + 1);
}

bool REFERENCE(const std::string &pattern, const std::string &name) {
    std::string pb, pe, nb, ne;
    SPLIT(pattern, &pb, &pe);
    SPLIT(name, &nb, &ne);
    return PART(pb, nb) && PART(pe, ne);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 512)
        return 0;
    std::string all(reinterpret_cast<const char *>(data), size);
    size_t cut = all.find('\0');
    std::string pattern = all.substr(0, cut);
    std::string name = cut == std::string::npos ? "" : all.substr(cut + 1);
    name = name.substr(0, name.find('\0'));
    if (DOS_MATCH(pattern.c_str(), name.c_str()) != REFERENCE(pattern, name))
        abort();
    return 0;
}
