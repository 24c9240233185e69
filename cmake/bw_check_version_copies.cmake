# Compares the copies of the version that must stay literal (npm reads package.json and its lock,
# the changelog and the AppStream metadata keep a dated history whose newest entry is this
# release) with the project's, and fails naming every file that differs.
#   cmake -DVERSION=<project version> -DSOURCE_DIR=<source tree> -P bw_check_version_copies.cmake

function(check_copy file found)
  if(NOT found STREQUAL VERSION)
    message(SEND_ERROR "${file} says version \"${found}\", the project is ${VERSION}")
  endif()
endfunction()

# The first match of `pattern` in `file`, its group 1.
function(first_match out file pattern)
  file(READ ${SOURCE_DIR}/${file} text)
  if(text MATCHES "${pattern}")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "(none found)" PARENT_SCOPE)
  endif()
endfunction()

# The "version" member of an npm file, or with ROOT_PACKAGE that of its lock's root package.
function(npm_version out file)
  file(READ ${SOURCE_DIR}/${file} text)
  if(ARGV2 STREQUAL ROOT_PACKAGE)
    string(JSON value ERROR_VARIABLE error GET "${text}" packages "" version)
  else()
    string(JSON value ERROR_VARIABLE error GET "${text}" version)
  endif()
  if(error)
    set(value "(none found)")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

set(ui apps/clipboard/ui)
npm_version(found ${ui}/package.json)
check_copy(${ui}/package.json "${found}")
npm_version(found ${ui}/package-lock.json)
check_copy(${ui}/package-lock.json "${found}")
npm_version(found ${ui}/package-lock.json ROOT_PACKAGE)
check_copy("${ui}/package-lock.json (its root package)" "${found}")

# The newest entry comes first in both.
first_match(found packaging/changelog "^[^ ]+ \\(([^)]*)\\)")
check_copy(packaging/changelog "${found}")
set(metainfo apps/clipboard/data/net.brindlewharf.clipboard.metainfo.xml)
first_match(found ${metainfo} "<release [^>]*version=\"([^\"]*)\"")
check_copy(${metainfo} "${found}")
