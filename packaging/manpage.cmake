# Writes a manual page with the project version in its .TH line, in place of the one the
# source carries ("kvautils 1.0.0" there becomes "kvautils VERSION"); a page whose .TH line
# names no kvautils version is copied as it is.
#   cmake -DPAGE=checker/filevet.1 -DVERSION=1.0.0 -DOUT=build/man/filevet.1 -P manpage.cmake
file(READ "${PAGE}" text)
string(REGEX REPLACE "(^|\n)(\\.TH [^\n]*\")kvautils [^\"\n]*\"" "\\1\\2kvautils ${VERSION}\""
       text "${text}")
file(WRITE "${OUT}" "${text}")
