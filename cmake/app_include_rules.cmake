cmake_minimum_required(VERSION 3.25)
# The include rules of app/ that the include trees cannot hold by themselves, read from the text:
#   cmake -DAMBREL_RULES=<include_rules.cmake> -DAMBREL_ROOT=<app folder> -P app_include_rules.cmake
# - the page folders are declared in levels: AMBREL_PAGE_FOLDERS lists them lowest level first, and a
#   folder may use (AMBREL_PAGE_USES_<folder>) only page folders listed before it, so no declaration
#   closes a cycle;
# - no include climbs out of its folder ("../"): a quoted include is first looked up beside its
#   file, in the source tree, where every folder of app/ is reachable;
# - no include names a file by its absolute path or the Qt install's folder ("qt6/");
# - a folder includes only the Qt modules of its layer (AMBREL_QT_MODULES_<folder>), in the long form
#   (<QtGui/QColor>) or the short one (<QColor>, a header of a module folder under AMBREL_QT_ROOT): the
#   root is on every layer's path, and from it every module is reachable;
# - a page folder includes only the page folders it is declared to use.
# Every offending declaration and line is listed, then the check fails.
include("${AMBREL_RULES}")

set(refusals)

# The declarations: a use of a folder not below the user, with the cycle it closes if there is one.
set(placed)
foreach(folder ${AMBREL_PAGE_FOLDERS})
  foreach(used ${AMBREL_PAGE_USES_${folder}})
    if(NOT used IN_LIST AMBREL_PAGE_FOLDERS)
      list(APPEND refusals "AMBREL_PAGE_USES_${folder}: ${used}/ is no page folder")
    elseif(NOT used IN_LIST placed)
      # A path of declared uses from `used` back to `folder`, breadth first; each step keeps its path.
      set(paths "${used}")
      set(seen "${used}")
      set(cycle)
      while(paths AND NOT cycle)
        list(POP_FRONT paths path)
        string(REGEX MATCH "[^>]+$" last "${path}")
        foreach(next ${AMBREL_PAGE_USES_${last}})
          if(next STREQUAL folder)
            set(cycle "${folder}>${path}>${folder}")
          elseif(NOT next IN_LIST seen)
            list(APPEND seen "${next}")
            list(APPEND paths "${path}>${next}")
          endif()
        endforeach()
      endwhile()
      set(refusal "AMBREL_PAGE_USES_${folder}: ${used}/ is not on a level below ${folder}/ (listed before it)")
      if(cycle)
        string(REPLACE ">" " -> " cycle "${cycle}")
        string(APPEND refusal ", and the use closes a cycle: ${cycle}")
      endif()
      list(APPEND refusals "${refusal}")
    endif()
  endforeach()
  list(APPEND placed "${folder}")
endforeach()

# The Qt modules whose headers a short form may name.
set(qt_modules)
if(AMBREL_QT_ROOT)
  file(GLOB qt_modules LIST_DIRECTORIES true RELATIVE "${AMBREL_QT_ROOT}" "${AMBREL_QT_ROOT}/Qt*")
endif()

file(GLOB_RECURSE files RELATIVE "${AMBREL_ROOT}" "${AMBREL_ROOT}/*.h" "${AMBREL_ROOT}/*.cpp")
list(SORT files)
foreach(file ${files})
  set(folder)
  set(qt_key TOP)
  if(file MATCHES "^([^/]+)/")
    set(folder "${CMAKE_MATCH_1}")
    set(qt_key "${folder}")
  endif()
  set(allowed ${AMBREL_QT_MODULES_${qt_key}})
  set(where "app/")
  if(folder)
    set(where "${folder}/")
  endif()
  file(STRINGS "${AMBREL_ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^\">]*)[\">]")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    # The Qt module the include names, if any.
    set(module)
    if(DEFINED AMBREL_QT_MODULES_${qt_key})
      if(target MATCHES "^(Qt[A-Za-z0-9]+)/")
        set(module "${CMAKE_MATCH_1}")
      elseif(target MATCHES "^[Qq][^/]*$" AND qt_modules)
        foreach(candidate ${allowed} ${qt_modules})
          if(EXISTS "${AMBREL_QT_ROOT}/${candidate}/${target}")
            set(module "${candidate}")
            break()
          endif()
        endforeach()
      endif()
    endif()
    if(target MATCHES "(^|/)\\.\\.(/|$)")
      list(APPEND refusals "app/${file}: ${line}: climbs out of its folder, name the file from app/ (\"ui/...\")")
    elseif(target MATCHES "^/")
      list(APPEND refusals "app/${file}: ${line}: an absolute path")
    elseif(target MATCHES "(^|/)qt6/")
      list(APPEND refusals "app/${file}: ${line}: names the Qt install's folder, include the module's header")
    elseif(module AND NOT module IN_LIST allowed)
      list(JOIN allowed " " modules)
      list(APPEND refusals "app/${file}: ${line}: ${where} may not use ${module} (its layer's Qt modules: ${modules})")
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
  message(FATAL_ERROR "${count} declaration(s) or include(s) of app/ break its include rules (listed above)")
endif()
