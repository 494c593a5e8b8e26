// What the file system of a directory can hold, found by trying it, for a test to skip with.
#pragma once

#include "tree.h"

#include <string>
#include <vector>

// What a directory's file system can hold, found once for each file system by trying it in a
// fresh directory made below dir (and removed): CASE_TWINS_FIT, whether "probe" and "PROBE"
// are two entries side by side (not so where case is ignored, as by default on macOS);
// RAW_BYTE_NAMES_FIT, whether a name holding the byte 0xFF can be made and is listed back
// byte for byte (not so where names must be UTF-8). false when dir cannot be tried.
bool CASE_TWINS_FIT(const std::string &dir);
bool RAW_BYTE_NAMES_FIT(const std::string &dir);
// Why dir's file system cannot hold all of paths (below some root, parts joined by "/", a
// trailing "/" ignored): case twins (two paths or parent paths differing only in ASCII case)
// where CASE_TWINS_FIT is false, or a name that is not UTF-8 where RAW_BYTE_NAMES_FIT is
// false. Empty when it can; else the reason, for a test to skip with.
std::string UNFIT_NAMES(const std::string &dir, const std::vector<std::string> &paths);
// The same for the paths of a tree that BUILD makes.
std::string UNFIT_TREE(const std::string &dir, const std::vector<ITEM> &tree);

// Whether s is well-formed UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool IS_UTF8(const std::string &s);
