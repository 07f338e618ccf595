# Checks that the sources include only what their layer may use:
#   cmake -DSOURCE_DIR=<repository> -P cmake/CheckLayers.cmake
#
# - the transport (library/rpcline) includes nothing of the product;
# - common/ includes only itself (and generated schema headers): no
#   transport, no sockets, no client, no emulator;
# - the platform layer (platform/) includes only itself: nothing of the
#   product, the transport or the framework;
# - the client never includes the emulator or the product client above it,
#   and of the platform layer only the DNS-SD seam;
# - the application reaches neither the emulator nor the transport's
#   internals, and no source below it includes the framework (JUCE);
# - the application shell (application/Vornalith/common/) knows the
#   librarian (application/Vornalith/librarian/) only through the module
#   interface: it includes nothing of it;
# - the product client (Products/) never includes the emulator;
# - the emulator reaches the shared helpers through common/, never the client;
# - inside the emulator a folder includes only folders of its own layer or
#   below, in this order (so no two folders include each other):
cmake_minimum_required(VERSION 3.24)
set(emulator_layers Base Network Undo SoundDatabase ObjectTree FileSystem Instrument Services Emulator)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(violations "")

# The quoted includes of every source below `folder`, as "file|included" pairs.
function(collect_includes folder out)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cc" "${SOURCE_DIR}/${folder}/*.cpp")
  set(pairs "")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" included "${line}")
      list(APPEND pairs "${rel}|${included}")
    endforeach()
  endforeach()
  set(${out} "${pairs}" PARENT_SCOPE)
endfunction()

# Sets `file` and `inc` from one "file|included" pair.
macro(split_pair pair)
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 file)
  list(GET parts 1 inc)
endmacro()

macro(violation text)
  list(APPEND violations "${text}")
endmacro()

collect_includes(library/rpcline rpcline_includes)
foreach(p IN LISTS rpcline_includes)
  split_pair("${p}")
  if(inc MATCHES "^(Oskavel|emulator|API|Storage|Database|Parameter|Bank|SubRate|MIDI)/|^ProductMessages")
    violation("${file} (transport) includes ${inc}")
  endif()
endforeach()

collect_includes(common common_includes)
foreach(p IN LISTS common_includes)
  split_pair("${p}")
  if(inc MATCHES "^(rpcline|emulator)/|^zmq|\\.rpc\\.h$|thread")
    violation("${file} (common) includes ${inc}")
  elseif(inc MATCHES "^Oskavel/" AND NOT EXISTS "${SOURCE_DIR}/common/${inc}")
    violation("${file} (common) includes ${inc}, which is not in common/")
  endif()
endforeach()

collect_includes(platform platform_includes)
foreach(p IN LISTS platform_includes)
  split_pair("${p}")
  if(inc MATCHES "^(Oskavel|rpcline|private|emulator|Vornal8|API|Storage|Database|Parameter|Bank|SubRate|MIDI|juce)|^ProductMessages|JuceHeader")
    violation("${file} (platform) includes ${inc}")
  endif()
endforeach()

collect_includes(client client_includes)
foreach(p IN LISTS client_includes)
  split_pair("${p}")
  if(inc MATCHES "^(emulator|Vornal8|private)/|^juce|JuceHeader")
    violation("${file} (client) includes ${inc}")
  elseif(inc MATCHES "^platform/" AND NOT inc MATCHES "^platform/dnssd/")
    violation("${file} (client) includes ${inc}: only the DNS-SD seam is the client's")
  endif()
endforeach()

collect_includes(application application_includes)
foreach(p IN LISTS application_includes)
  split_pair("${p}")
  if(inc MATCHES "^(emulator|private)/")
    violation("${file} (application) includes ${inc}")
  endif()
  if(file MATCHES "^application/Vornalith/common/" AND inc MATCHES "^librarian/")
    violation("${file} (application shell) includes ${inc}: the shell knows the librarian through LibrarianModule")
  endif()
endforeach()

collect_includes(Products product_includes)
foreach(p IN LISTS product_includes)
  split_pair("${p}")
  if(inc MATCHES "^(emulator|private)/|^juce|JuceHeader")
    violation("${file} (product client) includes ${inc}")
  endif()
endforeach()

collect_includes(emulator emulator_includes)
foreach(p IN LISTS emulator_includes)
  split_pair("${p}")
  if(inc MATCHES "^Oskavel/" AND NOT EXISTS "${SOURCE_DIR}/common/${inc}")
    violation("${file} (emulator) includes ${inc}, which is not in common/")
  endif()
  if(file MATCHES "^emulator/src/emulator/([^/]+)/" )
    set(from "${CMAKE_MATCH_1}")
    list(FIND emulator_layers "${from}" from_index)
    if(from_index EQUAL -1)
      violation("${file}: folder ${from} is in no emulator layer")
    elseif(inc MATCHES "^emulator/([^/]+)/")
      set(to "${CMAKE_MATCH_1}")
      list(FIND emulator_layers "${to}" to_index)
      if(to_index EQUAL -1 OR to_index GREATER from_index)
        violation("${file} (layer ${from}) includes ${inc} (layer ${to})")
      endif()
    endif()
  endif()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Layer violations:\n  ${text}")
endif()
message(STATUS "Layers respected")
