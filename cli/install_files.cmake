# Writes what `cmake --install` puts beside the program, all from the program's own
# command definition: the bash, zsh and fish completions and the man page (the help
# texts, top level and each command's, as roff). Run by the build with
#   -DOVRIN=<built program> -DOUT=<folder> -DVERSION=<version>
cmake_minimum_required(VERSION 3.25)

function(run_ovrin out_var)
  execute_process(COMMAND ${OVRIN} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status
                  ENCODING UTF-8)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ovrin ${ARGN} failed: ${status}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${OUT})
run_ovrin(bash completions bash)
file(WRITE ${OUT}/ovrin.bash "${bash}")
run_ovrin(zsh completions zsh)
file(WRITE ${OUT}/_ovrin "${zsh}")
run_ovrin(fish completions fish)
file(WRITE ${OUT}/ovrin.fish "${fish}")

# roff treats a backslash as an escape and a leading dot or quote as a request.
function(roff out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

run_ovrin(help --help)
roff(help_roff "${help}")
string(TIMESTAMP today "%Y-%m-%d" UTC)  # SOURCE_DATE_EPOCH, when set, is the date
set(page ".TH OVRIN 1 \"${today}\" \"ovrin ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\novrin \\- computer use for AI agents through the accessibility tree\n")
string(APPEND page ".SH SYNOPSIS\n.B ovrin\n[\\fIOPTIONS\\fR] \\fISUBCOMMAND\\fR\n")
string(APPEND page ".SH DESCRIPTION\n.nf\n${help_roff}.fi\n.SH COMMANDS\n")
# The subcommand names, as the help lists them.
string(REGEX MATCH "Subcommands:\n(.*)\n\n" listing "${help}")
string(REGEX MATCHALL "\n  [a-z][a-z-]+" names "\n${CMAKE_MATCH_1}")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  run_ovrin(sub_help ${name} --help)
  roff(sub_roff "${sub_help}")
  string(APPEND page ".SS ${name}\n.nf\n${sub_roff}.fi\n")
endforeach()
file(WRITE ${OUT}/ovrin.1 "${page}")
execute_process(COMMAND gzip -9nf ${OUT}/ovrin.1 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed")
endif()
