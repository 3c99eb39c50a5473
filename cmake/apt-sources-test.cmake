# The Debian archive as the build reads it from a machine's apt sources: each case a machine's
# sources files and the deb-src entries made of them, or the line that refuses them.
#   cmake -P apt-sources-test.cmake
cmake_minimum_required(VERSION 3.25)

# One case, run in a process of its own so that a refusal ends only it.
if(DEFINED ETC)
  include("${CMAKE_CURRENT_LIST_DIR}/apt-sources.cmake")
  debian_source_entries("${ETC}" bookworm /keyring.gpg entries)
  file(WRITE "${OUT}" "${entries}")
  return()
endif()

execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(passed 0)
set(failed 0)

# expect(<case> FILES <file> <text>... GIVES <entries> | REFUSES)
function(expect name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "REFUSES" "GIVES" "FILES")
  set(etc "${work}/etc")
  file(REMOVE_RECURSE "${etc}")
  file(MAKE_DIRECTORY "${etc}/sources.list.d")
  while(arg_FILES)
    list(POP_FRONT arg_FILES file text)
    file(WRITE "${etc}/${file}" "${text}")
  endwhile()
  file(REMOVE "${work}/out")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DETC=${etc}" "-DOUT=${work}/out"
                  -P "${CMAKE_CURRENT_LIST_FILE}" ERROR_VARIABLE error RESULT_VARIABLE refused)
  set(got "")
  if(EXISTS "${work}/out")
    file(READ "${work}/out" got)
  endif()
  set(refusal "   No apt source of this machine (${etc}/sources.list, ${etc}/sources.list.d) names Debian's bookworm suite, from which the build takes source packages: add one, such as the line \"deb <your Debian mirror> bookworm main\" in ${etc}/sources.list\n")
  if(arg_REFUSES)
    string(FIND "${error}" "${refusal}" at)
    if(NOT refused OR at EQUAL -1)
      message(NOTICE "FAILED ${name}: not refused as expected, gave:\n${got}${error}")
      math(EXPR failed "${failed} + 1")
    else()
      math(EXPR passed "${passed} + 1")
    endif()
  elseif(refused OR NOT got STREQUAL arg_GIVES)
    message(NOTICE "FAILED ${name}: gave\n${got}${error}\ninstead of\n${arg_GIVES}")
    math(EXPR failed "${failed} + 1")
  else()
    math(EXPR passed "${passed} + 1")
  endif()
  set(passed ${passed} PARENT_SCOPE)
  set(failed ${failed} PARENT_SCOPE)
endfunction()

set(keyring "Signed-By: /keyring.gpg\n")
set(one "Types: deb-src\nURIs: http://one.example/debian\nSuites: bookworm\nComponents: main\n")
set(two "Types: deb-src\nURIs: http://two.example/debian\nSuites: bookworm\nComponents: main\n")

expect("a one-line entry gets the archive's keyring; other suites and comments are left out"
  FILES sources.list "# the release\ndeb http://one.example/debian bookworm main contrib\ndeb http://one.example/debian bookworm-updates main\ndeb http://one.example/debian-security bookworm-security main\n"
  GIVES "${one}${keyring}")
expect("a one-line entry's signed-by is kept, its other options and a trailing comment passed over"
  FILES sources.list.d/mirror.list "deb [ arch=amd64 signed-by=/etc/apt/keyrings/mirror.gpg ] http://one.example/debian bookworm main # nearest\n"
  GIVES "${one}Signed-By: /etc/apt/keyrings/mirror.gpg\n")
expect("a deb-src entry counts as a deb entry does"
  FILES sources.list "deb-src http://one.example/debian bookworm main\n"
  GIVES "${one}${keyring}")
expect("deb822: every URI of the entry, for the suite asked for alone"
  FILES sources.list.d/debian.sources "Types: deb deb-src\nURIs: http://one.example/debian http://two.example/debian\nSuites: bookworm bookworm-updates\nComponents: main non-free-firmware\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb\nURIs: http://one.example/debian-security\nSuites: bookworm-security\nComponents: main\n"
  GIVES "${one}Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n${two}Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n")
expect("deb822: field names in any case, comments inside an entry, a value over two lines"
  FILES sources.list.d/debian.sources "# mirrors\ntypes: deb\n# the nearest first\nURIS: http://one.example/debian\n http://two.example/debian\nSuites: bookworm\ncomponents: main\n"
  GIVES "${one}${keyring}\n${two}${keyring}")
expect("deb822: a key written into the entry is copied as it came"
  FILES sources.list.d/debian.sources "Types: deb\nURIs: http://one.example/debian\nSuites: bookworm\nComponents: main\nSigned-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mDMEZhLx\n -----END PGP PUBLIC KEY BLOCK-----\n"
  GIVES "${one}Signed-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mDMEZhLx\n -----END PGP PUBLIC KEY BLOCK-----\n")
expect("an archive named in both forms, once with a trailing slash, is one entry"
  FILES sources.list "deb http://one.example/debian bookworm main\n"
        sources.list.d/debian.sources "Types: deb\nURIs: http://one.example/debian/\nSuites: bookworm\nComponents: main\n"
  GIVES "${one}${keyring}")
expect("no sources at all" REFUSES)
expect("deb822: an entry that is not enabled"
  FILES sources.list.d/debian.sources "Enabled: no\nTypes: deb\nURIs: http://one.example/debian\nSuites: bookworm\nComponents: main\n"
  REFUSES)
expect("the suite by another name, or without main"
  FILES sources.list "deb http://one.example/debian stable main\ndeb http://one.example/debian bookworm contrib\n"
  REFUSES)
expect("a file apt does not read"
  FILES sources.list.d/debian.list.disabled "deb http://one.example/debian bookworm main\n"
  REFUSES)

file(REMOVE_RECURSE "${work}")
message(NOTICE "apt sources: ${passed} passed, ${failed} failed")
if(failed)
  message(FATAL_ERROR "the apt sources cases above failed")
endif()
