# Reads brushkit.dll's export table with objdump and compares it with the table hosts rely on:
# the nine plain names at ordinals 1 to 9, the nine decorated names at ordinals 11 to 19, and no
# other export, by name or by ordinal alone. Also checks that neither the DLL nor main.exe needs a
# MinGW runtime DLL. Run as: cmake -DOBJDUMP=... -DDLL=... -DEXE=... -P check_dll_exports.cmake
cmake_minimum_required(VERSION 3.25)

set(expected
  "1 BK_GetDllVersion"
  "2 BK_GetPaletteCode"
  "3 BK_BufferClear"
  "4 BK_GetFiledata"
  "5 BK_GetImage"
  "6 BK_LoadFiledata"
  "7 BK_MakeSRLE"
  "8 BK_LoadRunLengthData"
  "9 BK_MakeGif"
  "11 _BK_GetDllVersion@16"
  "12 _BK_GetPaletteCode@16"
  "13 _BK_BufferClear@16"
  "14 _BK_GetFiledata@16"
  "15 _BK_LoadFiledata@16"
  "16 _BK_MakeSRLE@16"
  "17 _BK_LoadRunLengthData@16"
  "18 _BK_MakeGif@16"
  "19 _BK_GetImage@16")
set(expected_ordinals 1 2 3 4 5 6 7 8 9 11 12 13 14 15 16 17 18 19)
set(allowed_imports KERNEL32.dll msvcrt.dll WS2_32.dll)

function(objdump_lines file out)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump -p ${file} failed (${result})")
  endif()
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

objdump_lines(${DLL} lines)
set(base "")
set(section "")
set(names "")
set(addresses "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Ordinal Base[ \t]+([0-9]+)")
    set(base ${CMAKE_MATCH_1})
  elseif(line MATCHES "^Export Address Table -- ")
    set(section addresses)
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section names)
  elseif(line STREQUAL "")
    set(section "")
  elseif(section STREQUAL "addresses" AND line MATCHES "\\+base\\[ *([0-9]+)\\] ([0-9a-f]+) ")
    list(APPEND addresses "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  elseif(section STREQUAL "names" AND line MATCHES "^[ \t]+\\[ *([0-9]+)\\] (.+)$")
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    list(APPEND names "${ordinal} ${CMAKE_MATCH_2}")
  endif()
endforeach()

set(failures "")
if(NOT base STREQUAL "1")
  string(APPEND failures "ordinal base is '${base}', not 1\n")
endif()
list(SORT names COMPARE NATURAL)
if(NOT names STREQUAL expected)
  string(REPLACE ";" "\n  " got "${names}")
  string(APPEND failures "named exports differ; found:\n  ${got}\n")
endif()
set(ordinals "")
foreach(entry IN LISTS addresses)
  string(REGEX MATCH "^[0-9]+" ordinal "${entry}")
  list(APPEND ordinals ${ordinal})
endforeach()
list(SORT ordinals COMPARE NATURAL)
if(NOT ordinals STREQUAL expected_ordinals)
  string(APPEND failures "exported ordinals are ${ordinals}\n")
endif()
# Both names of an operation lead to the same address.
foreach(entry IN LISTS expected)
  if(NOT entry MATCHES "^([0-9]+) _(.+)@16$")
    continue()
  endif()
  set(decorated_ordinal ${CMAKE_MATCH_1})
  set(plain_name ${CMAKE_MATCH_2})
  set(plain_entry ${expected})
  list(FILTER plain_entry INCLUDE REGEX "^[0-9]+ ${plain_name}$")
  string(REGEX MATCH "^[0-9]+" plain_ordinal "${plain_entry}")
  set(plain_address "")
  set(decorated_address "")
  foreach(entry IN LISTS addresses)
    if(entry MATCHES "^${plain_ordinal} (.+)$")
      set(plain_address ${CMAKE_MATCH_1})
    elseif(entry MATCHES "^${decorated_ordinal} (.+)$")
      set(decorated_address ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(plain_address STREQUAL "" OR NOT plain_address STREQUAL decorated_address)
    string(APPEND failures
           "${plain_name}: ordinal ${plain_ordinal} at '${plain_address}', ordinal "
           "${decorated_ordinal} at '${decorated_address}'\n")
  endif()
endforeach()

foreach(file IN ITEMS ${DLL} ${EXE})
  objdump_lines(${file} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "DLL Name: (.+)$" AND NOT CMAKE_MATCH_1 IN_LIST allowed_imports)
      string(APPEND failures "${file} imports ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH names count)
message(STATUS "${count} exports as expected; no runtime DLL needed")
