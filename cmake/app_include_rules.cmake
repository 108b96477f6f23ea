cmake_minimum_required(VERSION 3.25)
# The include rules of app/ that the include trees cannot hold by themselves, read from the text:
#   cmake -DAMBREL_RULES=<include_rules.cmake> -DAMBREL_ROOT=<app folder> -P app_include_rules.cmake
# - no include climbs out of its folder ("../"): a quoted include is first looked up beside its
#   file, in the source tree, where every folder of app/ is reachable;
# - no include names a file by its absolute path or the Qt install's folder ("qt6/"), which would
#   reach past the layer's own Qt modules;
# - a page folder includes only the page folders it is declared to use (AMBREL_PAGE_USES_<folder>).
# Every offending line is listed, then the check fails.
include("${AMBREL_RULES}")

file(GLOB_RECURSE files RELATIVE "${AMBREL_ROOT}" "${AMBREL_ROOT}/*.h" "${AMBREL_ROOT}/*.cpp")
list(SORT files)
set(refusals)
foreach(file ${files})
  set(folder)
  if(file MATCHES "^([^/]+)/")
    set(folder "${CMAKE_MATCH_1}")
  endif()
  file(STRINGS "${AMBREL_ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^\">]*)[\">]")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    if(target MATCHES "(^|/)\\.\\.(/|$)")
      list(APPEND refusals "app/${file}: ${line}: climbs out of its folder, name the file from app/ (\"ui/...\")")
    elseif(target MATCHES "^/")
      list(APPEND refusals "app/${file}: ${line}: an absolute path")
    elseif(target MATCHES "(^|/)qt6/")
      list(APPEND refusals "app/${file}: ${line}: names the Qt install's folder, include the module's header")
    elseif(folder IN_LIST AMBREL_PAGE_FOLDERS AND target MATCHES "^([^/]+)/")
      set(used "${CMAKE_MATCH_1}")
      if(used IN_LIST AMBREL_PAGE_FOLDERS AND NOT used STREQUAL folder
         AND NOT used IN_LIST AMBREL_PAGE_USES_${folder})
        list(APPEND refusals "app/${file}: ${line}: ${folder}/ is not declared to use ${used}/ (AMBREL_PAGE_USES_${folder} in app/CMakeLists.txt)")
      endif()
    endif()
  endforeach()
endforeach()

# Each on a line of its own, unwrapped, so an editor can jump to it.
foreach(refusal ${refusals})
  message(NOTICE "${refusal}")
endforeach()
list(LENGTH refusals count)
if(count GREATER 0)
  message(FATAL_ERROR "${count} include(s) of app/ break its include rules (listed above)")
endif()
