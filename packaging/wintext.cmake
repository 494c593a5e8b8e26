# Writes a text for the Windows zip with CR LF line ends, as Notepad and every Windows
# editor show it: a plain text as it is, or a manual page set as plain text by groff (no
# bold, underline or overstrike, only the characters of ASCII), in its Windows variant
# (register W set: cmd's examples, drive letters, the system's words).
#   cmake -DIN=finder/savehunt.1 -DMAN=ON -DGROFF=/usr/bin/groff -DOUT=SAVEHUNT.TXT -P wintext.cmake
if(MAN)
  execute_process(COMMAND "${GROFF}" -man -rW1 -Tascii -P-c -P-b -P-o -P-u "${IN}"
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc COMMAND_ERROR_IS_FATAL ANY)
  # The page begins with the blank lines of its header: not in a text file.
  string(REGEX REPLACE "^\n+" "" text "${text}")
else()
  file(READ "${IN}" text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
