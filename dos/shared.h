// What the layer's shared code gives the hosts beside the DOS calls: the case fold, the order
// of a search, and the read loops of a file. Not host primitives (those are dos/host.h's) but
// shared code that a host's own calls use. The programs never include this.
#pragma once

#include "dos.h"

#include <string>
#include <utility>
#include <vector>

// The name with a to z in upper case, every other byte as it is: the one case fold of the
// layer, which DOS_STRICMP and DOS_MATCH use too.
std::string FOLDED(const std::string &s);

// The components of a relative DOS name, "\\" or "/" between them, "" and "." left out;
// false for an absolute name, a drive letter, "..", or a name that ends in no file.
bool NAME_PARTS(const char *name, std::vector<std::string> *parts);

// Puts the entries a search found (each beside its folded name) into the record in search
// order: ascending folded names, and equal ones by their bytes.
void IN_SEARCH_ORDER(std::vector<std::pair<std::string, FIND_RECORD::ENTRY>> *found,
                     FIND_RECORD *rec);
// The next entry of a search, put into the record's fields; nullptr when none is left.
const FIND_RECORD::ENTRY *TAKE_NEXT(FIND_RECORD *rec);

// Reads through HOST_READ until count bytes (as many as the faults allow) or the end of the
// file, which only a read that gives 0 says: a network or user-space file system may serve a
// request in parts. *got says how many came, also before an error (-1). left, when not -1, is
// what the system said the file holds from where the read starts (a regular file's size at
// its open): a read that gives less than asked once that much has come is the end, without
// one more read to see it. DOS_READ's loop.
int READ_UPTO(int handle, void *buf, unsigned count, unsigned *got, long long left);
// The same loop over another read, for want of count bytes (what the faults allow of them):
// read(handle, buf, count, at) as HOST_READ, at -1 where it reads at the handle's position,
// else the file's offset it reads from (at, then on as the bytes come).
typedef long (*PART_READ_FN)(int handle, void *buf, unsigned count, long long at);
int READ_PARTS(int handle, void *buf, unsigned want, unsigned count, unsigned *got, long long at,
               long long left, PART_READ_FN read);

// DOS_SCAN's loop, over the host's read: read(handle, buf, count, &got, done) reads up to
// count bytes (done: what the scan has read before it, 0 for its first read), 0 or -1 as
// READ_UPTO does, got set also before an error; a read that gives less than asked is the end
// (the read function reads on where the system served a part). The bytes go through buffer, of
// SCAN_BUFFER bytes and page-aligned, or when none is given the one of the program's own
// thread. With a limit (a multiple of the reads' size), the scan ends after that many bytes.
typedef int (*SCAN_READ_FN)(int handle, void *buf, unsigned count, unsigned *got, long long done);
int SCAN_PIECES(int handle, size_t piece, bool paced, SCAN_READ_FN read, DOS_PIECE_FN take,
                void *context, uint8_t *buffer = nullptr, long long limit = -1);
// The size of SCAN_PIECES' reads when not paced.
inline size_t SCAN_CHUNK(size_t piece) {
    return SCAN_BUFFER / piece * piece;
}

// A temporary file of the layer's own, left by an earlier run, just removed: told to the
// program (DOS_ON_STALE), by its last component.
void TELL_STALE(const char *name);
