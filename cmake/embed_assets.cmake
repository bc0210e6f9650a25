# Writes a C++ source holding every file of the built page, each compressed
# with the brotli command-line tool, keyed by its URL path.
#   cmake -DDIST=<dir> -DOUT=<file.cpp> -DBROTLI=<brotli> -DWORK=<dir> -P embed_assets.cmake
# or, for one raw file as a plain byte array:
#   cmake -DRAW=<file> -DSYMBOL=<qualified name> -DOUT=<file.cpp> -P embed_assets.cmake

cmake_minimum_required(VERSION 3.25)

function(bytes_of file out_var)
  file(READ "${file}" hex HEX)
  # 32 bytes a line keeps the generated source readable for the compiler.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" hex "${hex}")
  set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()

if(DEFINED RAW)
  bytes_of("${RAW}" bytes)
  file(SIZE "${RAW}" size)
  string(REGEX REPLACE "::[^:]+$" "" ns "${SYMBOL}")
  string(REGEX REPLACE "^.*::" "" name "${SYMBOL}")
  file(WRITE "${OUT}.tmp"
    "// Generated from ${RAW}; do not edit.\n"
    "namespace ${ns} {\n"
    "extern const unsigned char ${name}[${size}];\n"
    "const unsigned char ${name}[${size}] = {\n${bytes}};\n"
    "}\n")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
if(NOT "index.html" IN_LIST files)
  message(FATAL_ERROR "the page build left no index.html in ${DIST}")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(arrays "")
set(entries "")
set(i 0)
foreach(rel IN LISTS files)
  set(src "${DIST}/${rel}")
  set(br "${WORK}/${i}.br")
  execute_process(COMMAND "${BROTLI}" --best --force --output=${br} ${src}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${src}")
  endif()
  bytes_of("${br}" bytes)
  file(SIZE "${src}" size)
  file(SIZE "${br}" csize)
  string(APPEND arrays "const unsigned char kAsset${i}[${csize}] = {\n${bytes}};\n")
  string(APPEND entries "    {\"/${rel}\", kAsset${i}, ${csize}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()

file(WRITE "${OUT}.tmp"
  "// Generated from the page build; do not edit.\n"
  "#include \"shell/asset_table.hpp\"\n\n"
  "namespace dovra::shell {\n\nnamespace {\n\n${arrays}\n"
  "const Asset kAssets[] = {\n${entries}};\n\n}  // namespace\n\n"
  "std::span<const Asset> asset_table() { return kAssets; }\n\n"
  "}  // namespace dovra::shell\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
