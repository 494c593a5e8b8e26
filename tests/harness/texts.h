// FILEVET's fixed texts as the tests expect them on the console (CR before every LF) and in
// FILEVET.LOG (LF CR), written out once for every table that checks them.
#pragma once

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
