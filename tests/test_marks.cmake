# The marks that keep an end-to-end test from the runs behind an emulator,
# read from the sources where the tests are written. A mark is a line
#   // Native only: <why>        not behind any emulator
#   // Not under qemu: <why>     not behind qemu-user
#   // Not under wine: <why>     not behind wine
# in the comment right above the test: only comment lines between it and
# the TEST line. A mark anywhere else, or typed another way, fails the
# configuration, and so does a suite named in a list that no test is in,
# so that a renamed test or suite cannot drop out of its list unseen.

set(TALLY_TEST_LINE "TEST(_F|_P)?\\(([A-Za-z0-9_]+), ([A-Za-z0-9_]+)\\)")
set(TALLY_MARK_LINE "// (Native only|Not under qemu|Not under wine):")

# The GoogleTest name of the test a TEST line declares; for a
# parameterized test a filter of all its instances.
function(tally_test_name line out)
  string(REGEX MATCH "${TALLY_TEST_LINE}" ignored "${line}")
  if(CMAKE_MATCH_1 STREQUAL "_P")
    set(${out} "*/${CMAKE_MATCH_2}.${CMAKE_MATCH_3}/*" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}" PARENT_SCOPE)
  endif()
endfunction()

# Reads the tests of the sources given and their marks: the names of all
# in TALLY_E2E_TEST_NAMES, the marked ones in TALLY_MARKED_NATIVE_ONLY,
# TALLY_MARKED_NOT_UNDER_QEMU and TALLY_MARKED_NOT_UNDER_WINE. A change of
# a source configures again.
function(tally_read_test_marks sources)
  set(names)
  set(native_only)
  set(not_under_qemu)
  set(not_under_wine)
  foreach(source IN LISTS sources)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    # A semicolon would split the text into list elements.
    string(REPLACE ";" "," text "\n${text}")
    string(REGEX MATCHALL "\n${TALLY_TEST_LINE}" tests "${text}")
    foreach(test IN LISTS tests)
      tally_test_name("${test}" name)
      list(APPEND names "${name}")
    endforeach()
    string(REGEX MATCHALL "\n${TALLY_MARK_LINE}" marks "${text}")
    string(REGEX MATCHALL "\n${TALLY_MARK_LINE}[^\n]*\n(//[^\n]*\n)*${TALLY_TEST_LINE}" marked "${text}")
    set(placed 0)
    foreach(block IN LISTS marked)
      tally_test_name("${block}" name)
      foreach(kind native_only not_under_qemu not_under_wine)
        string(REPLACE "_" " " words ${kind})
        string(REGEX REPLACE "^n" "N" words "${words}")
        string(REGEX MATCHALL "\n// ${words}:" found "${block}")
        list(LENGTH found count)
        if(count GREATER 0)
          list(APPEND ${kind} "${name}")
          math(EXPR placed "${placed} + ${count}")
        endif()
      endforeach()
    endforeach()
    list(LENGTH marks count)
    # A mark typed another way (indented, in other letter case) would be
    # passed over without a word, and its test run where it fails.
    string(TOLOWER "${text}" lower)
    string(REGEX MATCHALL "\n[ \t]*//[ \t]*(native only|not under qemu|not under wine)[ \t]*:" loose "${lower}")
    list(LENGTH loose loose_count)
    if(NOT loose_count EQUAL count)
      message(FATAL_ERROR "${source}: a mark not written as a line of its own that begins "
        "\"// Native only:\", \"// Not under qemu:\" or \"// Not under wine:\"")
    endif()
    if(NOT placed EQUAL count)
      message(FATAL_ERROR "${source}: a line \"// Native only:\", \"// Not under qemu:\" or "
        "\"// Not under wine:\" that is not in the comment right above a test")
    endif()
  endforeach()
  set(TALLY_E2E_TEST_NAMES "${names}" PARENT_SCOPE)
  set(TALLY_MARKED_NATIVE_ONLY "${native_only}" PARENT_SCOPE)
  set(TALLY_MARKED_NOT_UNDER_QEMU "${not_under_qemu}" PARENT_SCOPE)
  set(TALLY_MARKED_NOT_UNDER_WINE "${not_under_wine}" PARENT_SCOPE)
endfunction()

# Fails unless each GoogleTest pattern in the list named matches one of
# TALLY_E2E_TEST_NAMES at least.
function(tally_check_suite_names list)
  foreach(pattern IN LISTS ${list})
    string(REPLACE "." "\\." expression "${pattern}")
    string(REPLACE "*" ".*" expression "${expression}")
    string(REPLACE "?" "." expression "${expression}")
    set(matched FALSE)
    foreach(name IN LISTS TALLY_E2E_TEST_NAMES)
      if(name MATCHES "^${expression}$")
        set(matched TRUE)
        break()
      endif()
    endforeach()
    if(NOT matched)
      message(FATAL_ERROR "${list}: no end-to-end test matches ${pattern}")
    endif()
  endforeach()
endfunction()
