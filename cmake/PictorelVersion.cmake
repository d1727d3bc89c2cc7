# Writes the program's version into the build tree, run by the build (cmake -P)
# before anything that shows it is compiled:
#   VERSION_CPP  a source file defining PictorelVersion()
#   VERSION_TXT  the same text alone, for the package's version and file name
# The version is the project's own (project(... VERSION)) when the sources are
# no git checkout, or exactly its tagged commit v<VERSION>. Built from any
# other commit it names that commit after a "+", as Debian versions allow and
# sort: <VERSION>+<N>.g<HASH>, N commits since the tag v<VERSION> (since the
# first commit while there is no such tag), ".dirty" when files were changed.
# The files are rewritten only when the text changes, so an unchanged version
# costs no rebuild.
#   cmake -DSOURCE_DIR=... -DBASE_VERSION=x.y.z -DVERSION_CPP=... -DVERSION_TXT=... -P PictorelVersion.cmake
cmake_minimum_required(VERSION 3.25)

set(version ${BASE_VERSION})
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --long --dirty --always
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
