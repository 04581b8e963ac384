# The version is written once, in project() of the top CMakeLists.txt. Code reads it from the
# generated header qv_version.h (link qv_version); programs and libraries are stamped with it
# (qv_add_project_version_note). The packaging files that keep a release history (the Debian
# change log, the AppStream metadata) name it in their newest entry, which is checked here.

if(PROJECT_VERSION_MINOR LESS 10)
    set(QV_RELEASE_NAME "${PROJECT_VERSION_MAJOR}0${PROJECT_VERSION_MINOR}")
else()
    set(QV_RELEASE_NAME "${PROJECT_VERSION_MAJOR}${PROJECT_VERSION_MINOR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/qv_version.h.in
               ${CMAKE_BINARY_DIR}/generated/version/qv_version.h @ONLY)
add_library(qv_version INTERFACE)
target_include_directories(qv_version INTERFACE ${CMAKE_BINARY_DIR}/generated/version)

# qv_add_project_version_note(target [BUILD n]): the project's version as the file version of a
# program or shared library; BUILD replaces the fourth number.
function(qv_add_project_version_note target)
    cmake_parse_arguments(ARG "" "BUILD" "" ${ARGN})
    set(build ${PROJECT_VERSION_TWEAK})
    if(DEFINED ARG_BUILD)
        set(build ${ARG_BUILD})
    endif()
    qv_add_version_note(${target} ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR}
                        ${PROJECT_VERSION_PATCH} ${build})
endfunction()

# qv_check_newest_version(file regex): the first match of regex in file (a packaging file with a
# release history, newest first) must capture the project's version as its group 1; group 2, when
# the regex has one, is left in QV_NEWEST_EXTRA.
function(qv_check_newest_version file regex)
    file(READ ${PROJECT_SOURCE_DIR}/${file} text)
    if(NOT text MATCHES "${regex}")
        message(FATAL_ERROR "${file}: no release entry found")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "${file}: the newest entry is ${CMAKE_MATCH_1}, the project is "
                            "${PROJECT_VERSION}: add an entry for the new version")
    endif()
    set(QV_NEWEST_EXTRA "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

# The change log's first line, "qvgui (0.19.0.1-1) ...": its Debian revision is the package's.
qv_check_newest_version(dist/changelog "^qvgui \\(([^)-]+)-([0-9]+)\\)")
set(QV_DEBIAN_REVISION ${QV_NEWEST_EXTRA})
qv_check_newest_version(dist/io.github.qvgui.QVgui.metainfo.xml "<release version=\"([^\"]*)\"")
