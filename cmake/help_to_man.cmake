# Writes a man page from a program's --help text (cmake -P):
#   -DPROGRAM=<path> -DNAME=<name> -DSUMMARY=<one line> -DVERSION=<x.y.z> -DOUTPUT=<file>
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help ERROR_VARIABLE help_err RESULT_VARIABLE rc)
if(help STREQUAL "")
  set(help "${help_err}")
endif()
if(help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help printed nothing (exit ${rc})")
endif()
# roff: a backslash is \e; a line starting with a dot or an apostrophe would be a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REGEX REPLACE "\n+$" "" help "${help}")
string(REPLACE "-" "\\-" summary "${SUMMARY}")
file(WRITE ${OUTPUT} ".TH ${NAME} 1 \"\" \"Tavrel ${VERSION}\" \"User Commands\"
.SH NAME
${NAME} \\- ${summary}
.SH DESCRIPTION
The complete usage of
.B ${NAME}
as its
.B \\-\\-help
prints it:
.PP
.nf
${help}
.fi
.SH SEE ALSO
The README and smsc-sim.md in /usr/share/doc/tavrel.
")
