# Writes the program's version into the build tree, run by the build (cmake -P)
# before anything that shows it is compiled:
#   VERSION_CPP  a source file defining PictorelVersion()
#   VERSION_TXT  the same text alone, for the package's version and file name
#   CHANGELOG    the Debian package's changelog: one entry for this version,
#                dated by the commit (or by the build, from no checkout)
# The version is the project's own (project(... VERSION)) when the sources are
# no git checkout, or exactly its tagged commit v<VERSION>. Built from any
# other commit it names that commit after a "+", as Debian versions allow and
# sort: <VERSION>+<N>.g<HASH>, N commits since the tag v<VERSION> (since the
# first commit while there is no such tag), ".dirty" when files were changed.
# The files are rewritten only when the text changes, so an unchanged version
# costs no rebuild.
#   cmake -DSOURCE_DIR=... -DBASE_VERSION=x.y.z -DVERSION_CPP=... -DVERSION_TXT=...
#         -DCHANGELOG=... -DMAINTAINER="Name <address>" -P PictorelVersion.cmake
cmake_minimum_required(VERSION 3.25)

set(version ${BASE_VERSION})
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${SOURCE_DIR}/.git)
    # No optional locks: the dirty check must not hold the index's lock
    # while a git command runs beside the build.
    execute_process(COMMAND ${GIT_EXECUTABLE} --no-optional-locks describe --tags --long --dirty --always
                            --match v${BASE_VERSION}
                    WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed)
        set(dirty "")
        if(described MATCHES "-dirty$")
            set(dirty ".dirty")
            string(REGEX REPLACE "-dirty$" "" described "${described}")
        endif()
        if(described MATCHES "^v.*-([0-9]+)-g([0-9a-f]+)$")
            set(count ${CMAKE_MATCH_1})
            set(hash ${CMAKE_MATCH_2})
        else()
            # No tag of this version: only the commit's hash came back.
            set(hash ${described})
            execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                            WORKING_DIRECTORY ${SOURCE_DIR}
                            OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        endif()
        if(NOT count STREQUAL "0" OR dirty)
            set(version "${BASE_VERSION}+${count}.g${hash}${dirty}")
        endif()
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                        WORKING_DIRECTORY ${SOURCE_DIR}
                        OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
endif()

file(CONFIGURE OUTPUT ${VERSION_TXT} CONTENT "${version}\n")
file(CONFIGURE OUTPUT ${VERSION_CPP} CONTENT
"// Made by the build from the project version and the git commit.
#include \"Version.h\"

const char* PictorelVersion()
{
    return \"${version}\";
}
")

# string(TIMESTAMP) takes its time from SOURCE_DATE_EPOCH when that is set.
if(commit_time AND NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
endif()
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(hash)
    set(origin "commit ${hash} of Pictorel's repository")
else()
    set(origin "Pictorel's sources, version ${BASE_VERSION}")
endif()
file(CONFIGURE OUTPUT ${CHANGELOG} CONTENT
"pictorel (${version}) stable; urgency=medium

  * Built from ${origin}.
    The changes are in the repository's history.

 -- ${MAINTAINER}  ${date}
")
