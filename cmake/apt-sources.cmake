# The machine's own Debian archive for one suite, as apt's sources name it: the build fetches
# Debian's source packages from the mirror the machine installs its packages from, and names none
# itself.
#   debian_source_entries(<apt folder> <suite> <keyring> <variable>)
# Reads <apt folder>/sources.list, sources.list.d/*.list (one-line entries) and
# sources.list.d/*.sources (deb822), and sets <variable> to a deb822 sources file with one deb-src
# entry for each archive that a deb or deb-src entry names for <suite> with its component main:
# the entry's own signed-by, or <keyring> where it gives none. Fails with one line saying what to
# add when there is none.

function(debian_source_entries etc suite keyring variable)
  # The files are read a line at a time through CMake lists, in which brackets and semicolons
  # mean something: these stand for them while reading.
  string(ASCII 1 apt_open_bracket)
  string(ASCII 2 apt_close_bracket)
  string(ASCII 3 apt_semicolon)
  set(entries "")
  set(seen "")
  set(lists "")
  if(EXISTS "${etc}/sources.list")
    list(APPEND lists "${etc}/sources.list")
  endif()
  file(GLOB parts LIST_DIRECTORIES false "${etc}/sources.list.d/*.list")
  file(GLOB deb822 LIST_DIRECTORIES false "${etc}/sources.list.d/*.sources")
  list(SORT parts)
  list(SORT deb822)
  foreach(file IN LISTS lists parts)
    apt_lines("${file}" lines)
    foreach(line IN LISTS lines)
      apt_one_line_entry("${line}")
    endforeach()
  endforeach()
  foreach(file IN LISTS deb822)
    apt_lines("${file}" lines)
    apt_deb822_entries("${lines}")
  endforeach()
  if(entries STREQUAL "")
    # The leading space keeps CMake from wrapping the line.
    message(FATAL_ERROR " No apt source of this machine (${etc}/sources.list, "
            "${etc}/sources.list.d) names Debian's ${suite} suite, from which the build takes "
            "source packages: add one, such as the line \"deb <your Debian mirror> ${suite} main\" "
            "in ${etc}/sources.list")
  endif()
  apt_text("${entries}" entries)
  set(${variable} "${entries}" PARENT_SCOPE)
endfunction()

# The lines of <file> as a list, brackets and semicolons replaced.
function(apt_lines file variable)
  file(READ "${file}" text)
  string(REPLACE "[" "${apt_open_bracket}" text "${text}")
  string(REPLACE "]" "${apt_close_bracket}" text "${text}")
  string(REPLACE ";" "${apt_semicolon}" text "${text}")
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# <text> with its brackets and semicolons back.
function(apt_text text variable)
  string(REPLACE "${apt_open_bracket}" "[" text "${text}")
  string(REPLACE "${apt_close_bracket}" "]" text "${text}")
  string(REPLACE "${apt_semicolon}" ";" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# "deb [options] uri suite component...", or deb-src; a # starts a comment.
function(apt_one_line_entry line)
  string(REGEX REPLACE "#.*" "" line "${line}")
  set(options "(${apt_open_bracket}([^${apt_close_bracket}]*)${apt_close_bracket}[ \t]+)?")
  if(NOT line MATCHES "^[ \t]*deb(-src)?[ \t]+${options}([^ \t]+)[ \t]+([^ \t]+)(.*)$")
    return()
  endif()
  set(option_list "${CMAKE_MATCH_3}")
  set(uri "${CMAKE_MATCH_4}")
  set(entry_suite "${CMAKE_MATCH_5}")
  set(components "${CMAKE_MATCH_6}")
  set(signed_by "")
  if(option_list MATCHES "(^|[ \t])signed-by=([^ \t]+)")
    set(signed_by "${CMAKE_MATCH_2}")
  endif()
  apt_add_archive("${uri}" "${entry_suite}" "${components}" "${signed_by}")
  set(entries "${entries}" PARENT_SCOPE)
  set(seen "${seen}" PARENT_SCOPE)
endfunction()

# deb822 paragraphs: "Field: value" lines, a value going on over lines that start with a space or
# a tab, paragraphs apart by an empty line, # lines left out.
function(apt_deb822_entries lines)
  set(fields types uris suites components signed-by enabled)
  set(field "")
  list(APPEND lines "")  # the last paragraph ends with the file
  foreach(line IN LISTS lines)
    if(line MATCHES "^#")
      continue()
    elseif(line MATCHES "^[ \t]*$")
      if(DEFINED value_uris)
        string(REGEX MATCHALL "[^ \t\n]+" uris "${value_uris}")
        string(REGEX MATCHALL "[^ \t\n]+" suites "${value_suites}")
        string(REGEX MATCHALL "[^ \t\n]+" types "${value_types}")
        string(REPLACE "\n" " " components "${value_components}")
        if(NOT value_enabled STREQUAL "no" AND ("deb" IN_LIST types OR "deb-src" IN_LIST types))
          foreach(uri IN LISTS uris)
            foreach(entry_suite IN LISTS suites)
              apt_add_archive("${uri}" "${entry_suite}" "${components}" "${value_signed-by}")
            endforeach()
          endforeach()
        endif()
      endif()
      foreach(name IN LISTS fields)
        unset(value_${name})
      endforeach()
      set(field "")
    elseif(line MATCHES "^[ \t]")
      if(field)
        set(value_${field} "${value_${field}}\n${line}")
      endif()
    elseif(line MATCHES "^([^:]+):[ \t]*(.*[^ \t])?[ \t]*$")
      string(TOLOWER "${CMAKE_MATCH_1}" field)
      if(NOT field IN_LIST fields)
        set(field "")
        continue()
      endif()
      set(value_${field} "${CMAKE_MATCH_2}")
      if(field STREQUAL "enabled")
        string(TOLOWER "${value_enabled}" value_enabled)
      endif()
    endif()
  endforeach()
  set(entries "${entries}" PARENT_SCOPE)
  set(seen "${seen}" PARENT_SCOPE)
endfunction()

# A deb-src entry for <uri> in `entries`, once for each archive, when it holds <suite>'s main.
function(apt_add_archive uri entry_suite components signed_by)
  # "uri" and "uri/" are one archive.
  string(REGEX REPLACE "([^/])$" "\\1/" archive "${uri}")
  if(NOT entry_suite STREQUAL suite OR NOT " ${components} " MATCHES "[ \t]main[ \t]"
     OR archive IN_LIST seen)
    return()
  endif()
  if(signed_by STREQUAL "")
    set(signed_by "${keyring}")
  endif()
  # A key given in the entry itself goes on below its field, as it came.
  if(NOT signed_by MATCHES "^\n")
    set(signed_by " ${signed_by}")
  endif()
  if(NOT entries STREQUAL "")
    string(APPEND entries "\n")
  endif()
  string(APPEND entries "Types: deb-src\nURIs: ${uri}\nSuites: ${suite}\nComponents: main\n"
         "Signed-By:${signed_by}\n")
  list(APPEND seen "${archive}")
  set(entries "${entries}" PARENT_SCOPE)
  set(seen "${seen}" PARENT_SCOPE)
endfunction()
