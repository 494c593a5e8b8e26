// What the layer's hosts share: the case fold, the order of a search, and the one thing the
// calendar asks of a host. The programs never include this.
#pragma once

#include "dos.h"

#include <ctime>
#include <string>
#include <utility>
#include <vector>

// The name with a to z in upper case, every other byte as it is: the one case fold of the
// layer, which DOS_STRICMP and DOS_MATCH use too.
std::string FOLDED(const std::string &s);

// Puts the entries a search found (each beside its folded name) into the record in search
// order: ascending folded names, and equal ones by their bytes.
void IN_SEARCH_ORDER(std::vector<std::pair<std::string, FIND_RECORD::ENTRY>> *found,
                     FIND_RECORD *rec);
// The next entry of a search, put into the record's fields; nullptr when none is left.
const FIND_RECORD::ENTRY *TAKE_NEXT(FIND_RECORD *rec);

// The host's local date and time of an instant by the zone's rules for that date (tm_year
// from 1900, tm_mon from 0; tm_sec 60 in a leap second). False when the host cannot tell.
bool LOCAL_FIELDS(time_t when, struct tm *fields);

// The host's standard output (1) or error (2) and its input as the console uses them: the
// bytes written, or -1; the bytes read, 0 at the end, or -1. An interrupted call is made
// again. A failed write leaves DOS_ERROR_TEXT's reason.
long STD_WRITE(int handle, const char *p, size_t n);
long STDIN_READ(void *buf, size_t n);
// The host's own line end, for what DOS_HPRINTF writes.
extern const char HOST_NEWLINE[];

// DOS_SCAN's loop, over the host's read: read(handle, buf, count, &got, first) reads up to
// count bytes (first: the scan's first read), 0 or -1 as READ_UPTO-like reads do, got set
// also before an error; a read that gives less than asked is the end.
typedef int (*SCAN_READ_FN)(int handle, void *buf, unsigned count, unsigned *got, bool first);
int SCAN_PIECES(int handle, size_t piece, bool paced, SCAN_READ_FN read, DOS_PIECE_FN take,
                void *context);
