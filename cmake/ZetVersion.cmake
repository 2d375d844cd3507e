# The version of every build, from git, by the rule the .NET packages get from MinVer
# (ZetVersion.props): a commit tagged vX.Y.Z is X.Y.Z; a commit after it is
# X.Y.(Z+1)-alpha.0.<height>, a prerelease tag vX.Y.Z-P gives X.Y.Z-P.<height>; with no tag,
# 0.0.0-alpha.0.<height>. The height is counted along first parents, as MinVer counts it.
# ZET_VERSION (cmake -D, or the environment) overrides it, for a build outside a clone.
# scripts/test checks that the tool and the native library it carries report the same version.
#
# Included, it sets ZET_VERSION_FULL (the whole version) and ZET_VERSION_CORE (X.Y.Z). Run with
# cmake -DZET_SOURCE_DIR=... -DZET_VERSION_HEADER=... -P, at every build, it writes the header
# that the library and its Windows version resource read, only when the version changed.

function(zet_version_from_git source_dir out_version)
  find_program(ZET_GIT git)
  set(version "0.0.0")
  if(ZET_GIT)
    execute_process(COMMAND ${ZET_GIT} -C ${source_dir} describe --tags --abbrev=0 --first-parent --match "v[0-9]*"
      OUTPUT_VARIABLE tag RESULT_VARIABLE no_tag OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(no_tag)
      execute_process(COMMAND ${ZET_GIT} -C ${source_dir} rev-list --count --first-parent HEAD
        OUTPUT_VARIABLE commits RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT failed AND commits MATCHES "^[0-9]+$")
        # The first commit is 0.0.0-alpha.0 itself: a height of 0 is not written.
        math(EXPR height "${commits} - 1")
        set(version "0.0.0-alpha.0")
        if(height GREATER 0)
          set(version "${version}.${height}")
        endif()
      endif()
    else()
      execute_process(COMMAND ${ZET_GIT} -C ${source_dir} rev-list --count --first-parent ${tag}..HEAD
        OUTPUT_VARIABLE height OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      string(REGEX REPLACE "^v" "" version "${tag}")
      if(height GREATER 0)
        if(version MATCHES "-")
          set(version "${version}.${height}")
        elseif(version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
          math(EXPR patch "${CMAKE_MATCH_3} + 1")
          set(version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${patch}-alpha.0.${height}")
        endif()
      endif()
    endif()
  endif()
  set(${out_version} "${version}" PARENT_SCOPE)
endfunction()

function(zet_version_resolve source_dir out_version)
  if(ZET_VERSION)
    set(version "${ZET_VERSION}")
  elseif(DEFINED ENV{ZET_VERSION} AND NOT "$ENV{ZET_VERSION}" STREQUAL "")
    set(version "$ENV{ZET_VERSION}")
  else()
    zet_version_from_git(${source_dir} version)
  endif()
  if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+")
    message(FATAL_ERROR "The version '${version}' does not begin with MAJOR.MINOR.PATCH")
  endif()
  set(${out_version} "${version}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  zet_version_resolve(${ZET_SOURCE_DIR} version)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" core "${version}")
  set(major ${CMAKE_MATCH_1})
  set(minor ${CMAKE_MATCH_2})
  set(patch ${CMAKE_MATCH_3})
  # The fourth number of a Windows version: the height of a prerelease, 0 for a release.
  set(build 0)
  if(version MATCHES "\\.([0-9]+)$" AND version MATCHES "-")
    string(REGEX MATCH "([0-9]+)$" build "${version}")
  endif()
  set(text "/* Written by cmake/ZetVersion.cmake at every build. */
#define ZET_VERSION_STRING \"${version}\"
#define ZET_VERSION_MAJOR ${major}
#define ZET_VERSION_MINOR ${minor}
#define ZET_VERSION_PATCH ${patch}
#define ZET_VERSION_BUILD ${build}
")
  set(old "")
  if(EXISTS ${ZET_VERSION_HEADER})
    file(READ ${ZET_VERSION_HEADER} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${ZET_VERSION_HEADER} "${text}")
  endif()
else()
  set(ZET_VERSION "" CACHE STRING "The version of the build; empty takes it from git")
  zet_version_resolve(${CMAKE_CURRENT_LIST_DIR}/.. ZET_VERSION_FULL)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" ZET_VERSION_CORE "${ZET_VERSION_FULL}")
endif()
