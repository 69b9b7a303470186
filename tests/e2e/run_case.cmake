# Runs one end-to-end case: the driver with ARGS in a fresh directory, then
# checks the exit status and what it printed.
#   DRIVER    the executable (given with -D)
#   CASE      the file that sets the rest (given with -D):
#   ARGS      arguments separated by "|"; @TMP@ is the case's directory, @DATA@
#             the fixtures' (DATA)
#   ENVS      NAME=value settings separated by "|"
#   STATUS    expected exit status
#   EXPECT    texts separated by "|" that standard error must contain
#   ABSENT    texts separated by "|" that standard error must not contain,
#             outside the "More options:" blocks
#   STDOUT    the one line standard output must hold, when given
#   GOLDEN    file whose text (@DRIVER@ = DRIVER) standard error must equal,
#             outside the "More options:" blocks
#   EMPTY     when set, the case's directory must be empty afterwards
#   WORK      the case's directory (removed before and after)
cmake_minimum_required(VERSION 3.25)
include("${CASE}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

string(REPLACE "@TMP@" "${WORK}" ARGS "${ARGS}")
string(REPLACE "@DATA@" "${DATA}" ARGS "${ARGS}")
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "@TMP@" "${WORK}" ENVS "${ENVS}")
string(REPLACE "|" ";" envs "${ENVS}")
# A run that must fail ends on an error path: ASan and UBSan still check it,
# but the leak scan at exit (60 MB of sanitizer globals, about half a second
# per start) is left to the runs that succeed.
if(NOT "${STATUS}" STREQUAL "0")
  set(asan "$ENV{ASAN_OPTIONS}")
  if(NOT asan STREQUAL "")
    string(APPEND asan ":")
  endif()
  list(PREPEND envs "ASAN_OPTIONS=${asan}detect_leaks=0")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=QUORVALE_TMPDIR --unset=QUORVALE_JOB_TAG ${envs}
          "${DRIVER}" ${args}
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)

set(failed "")
if(NOT "${rc}" STREQUAL "${STATUS}")
  string(APPEND failed "exit status ${rc}, expected ${STATUS}\n")
endif()
if(DEFINED EXPECT AND NOT EXPECT STREQUAL "")
  string(REPLACE "@TMP@" "${WORK}" EXPECT "${EXPECT}")
  string(REPLACE "@DATA@" "${DATA}" EXPECT "${EXPECT}")
  string(REPLACE "|" ";" expects "${EXPECT}")
  foreach(text IN LISTS expects)
    string(FIND "${err}" "${text}" at)
    if(at EQUAL -1)
      string(APPEND failed "missing on standard error: ${text}\n")
    endif()
  endforeach()
endif()
# What the usage lists: the "More options:" blocks (the rows an option table
# accepts without listing them, checked by the help completeness test) left out.
string(REGEX REPLACE "\nMore options:\n((  -[^\n]*|      --[^\n]*|                        [^\n]*)\n)*" "" listed
       "${err}")
if(DEFINED ABSENT AND NOT ABSENT STREQUAL "")
  string(REPLACE "|" ";" nots "${ABSENT}")
  foreach(text IN LISTS nots)
    string(FIND "${listed}" "${text}" at)
    if(NOT at EQUAL -1)
      string(APPEND failed "unexpected on standard error: ${text}\n")
    endif()
  endforeach()
endif()
if(DEFINED STDOUT AND NOT "${out}" STREQUAL "${STDOUT}\n")
  string(APPEND failed "standard output differs: [${out}]\n")
endif()
if(DEFINED GOLDEN AND NOT GOLDEN STREQUAL "")
  file(READ "${GOLDEN}" golden)
  string(REPLACE "@DRIVER@" "${DRIVER}" golden "${golden}")
  if(NOT "${listed}" STREQUAL "${golden}")
    file(WRITE "${WORK}.stderr" "${err}")
    string(APPEND failed "standard error differs from ${GOLDEN} (got ${WORK}.stderr)\n")
  endif()
endif()
if(EMPTY)
  file(GLOB left LIST_DIRECTORIES true "${WORK}/*" "${WORK}/.*")
  if(left)
    string(APPEND failed "left behind: ${left}\n")
  endif()
endif()

if(failed)
  message(FATAL_ERROR "${failed}--- standard error ---\n${err}--- standard output ---\n${out}")
endif()
file(REMOVE_RECURSE "${WORK}")
