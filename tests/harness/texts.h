// FILEVET's fixed texts as the tests expect them on the console (CR before every LF) and in
// FILEVET.LOG (LF CR), written out once for every table that checks them.
#pragma once

#include "run.h"

#include <string>

const std::string FILEVET_BANNER = "KVA:Diamondia '94 file check utility.\r\n\r\n";
const std::string LOG_TITLE = "KVA:Diamondia '94 FILEVET log file\n\r";
const std::string VALID_LINE = "All KVA:Diamondia '94 program files are valid.\n\r";
const std::string ALL_CLEAR = "\r\nAll KVA:Diamondia '94 program files are valid.\r\n";
const std::string ADVICE = "One or more of the files for Kestrava: Diamondia are\r\n"
                           "either corrupted or missing.  You should completely delete the\r\n"
                           "Diamondia installation on this drive using the included REMOVALL\r\n"
                           "utility, then reinstall Diamondia from the original disks or\r\n"
                           "CD-ROM.\r\n\r\n"
                           "If you continue to experience problems with Diamondia, consult the\r\n"
                           "troubleshooting section on page 106 of the Diamondia manual.\r\n";
const std::string RECORDED = "\r\nThe responsible files have had their names recorded\r\n"
                             "in the FILEVET.LOG file for future reference.";

// What FILEVET says on standard error at the end of a pass that went to its end ("\n" the
// host's line end, as CASE::ERR takes it): a check's totals, each file counted once as it
// stands after the run (repaired given only for a repair); a verification's, which changed
// nothing; a build's; and after a failed check, how to repair, with the host's example media.
inline std::string TOTALS(long ok, long corrupted, long missing, long repaired = -1,
                          const char *verified = "") {
    long checked = ok + corrupted + missing + (repaired > 0 ? repaired : 0);
    return "filevet: FILEVET.DAT: " + std::to_string(checked) +
           (checked == 1 ? " file" : " files") + " checked: " + std::to_string(ok) + " OK, " +
           std::to_string(corrupted) + " corrupted, " + std::to_string(missing) + " missing" +
           (repaired >= 0 ? ", " + std::to_string(repaired) + " repaired" : "") + verified + "\n";
}
inline std::string VERIFIED(long ok, long corrupted, long missing) {
    return TOTALS(ok, corrupted, missing, -1, "; nothing changed");
}
// A verification with --repair-from: how many of the broken files would be repaired.
inline std::string PLANNED(long ok, long corrupted, long missing, long would) {
    return TOTALS(ok, corrupted, missing, -1,
                  (", " + std::to_string(would) + " would be repaired; nothing changed").c_str());
}
inline std::string BUILD_TOTALS(long recorded, long left_out) {
    return "filevet: FILEVET.DAT: " + std::to_string(recorded) +
           (recorded == 1 ? " file" : " files") + " recorded, " + std::to_string(left_out) +
           " left out\n";
}
inline std::string REPAIR_HINT() {
    return std::string("filevet: to repair from the game's CD-ROM: filevet --repair-from ") +
           (WINDOWS_PROGRAMS() != nullptr ? "D:\\" : "/media/cdrom") + "\n";
}
