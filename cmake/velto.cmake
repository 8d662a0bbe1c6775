# The functions every part of the build declares itself with: loadable
# modules, decoders with their recognisers, fuzz targets.

# velto_module(NAME SOURCES... LIBRARIES... [SHIPPED_IN PACKAGE]) builds
# NAME.so beside the program: a device module of the layer (see
# mm/core/module_abi.h). SHIPPED_IN names the Debian package that installs
# it (default velto): a module whose libraries pull in a large tree goes in
# a package of its own, which a machine may leave out.
function(velto_module name)
  cmake_parse_arguments(ARG "" "SHIPPED_IN" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT ARG_SHIPPED_IN)
    set(ARG_SHIPPED_IN velto)
  endif()
  set_property(GLOBAL APPEND PROPERTY VELTO_MODULE_PACKAGES "${name}|${ARG_SHIPPED_IN}")
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} mm_core)
  target_link_options(${name} PRIVATE ${VELTO_RUNTIME_LINK_OPTIONS} ${VELTO_MODULE_LINK_OPTIONS} -Wl,--exclude-libs,ALL)
  install(TARGETS ${name} LIBRARY DESTINATION ${VELTO_MODULE_INSTALL_DIR})
  set_property(GLOBAL APPEND PROPERTY VELTO_MODULES ${name})
endfunction()

# velto_fuzz_target(NAME SOURCES... LIBRARIES... CORPUS DIR)
# Always builds NAME_replay, which runs the corpus under ctest; with
# VELTO_FUZZ also NAME_fuzzer, a libFuzzer binary for tools/fuzz.sh.
function(velto_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBRARIES})
  set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(VELTO_TESTS)
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${ARG_CORPUS})
  endif()
  if(VELTO_FUZZ)
    add_executable(${name}_fuzzer ${ARG_SOURCES})
    target_link_libraries(${name}_fuzzer PRIVATE ${ARG_LIBRARIES})
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name}_fuzzer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    # tools/fuzz.sh reads this list to know what to run, with which corpus.
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${name}_fuzzer ${ARG_CORPUS}\n")
  endif()
endfunction()

# velto_decoder(NAME
#   ROWS KIND RANK FUNCTION [KIND RANK FUNCTION ...]
#   [RECOGNISERS sources...] [PACKAGES pkg-config names...]
#   SOURCES sources... [LIBRARIES libraries...]
#   [TESTS sources...] [FUZZ sources... CORPUS DIR] [SHIPPED_IN PACKAGE])
#
# Everything a kind of file needs, declared by its own folder:
# - ROWS: rows of the layer's table of recognisers. Rows are tried in order
#   of RANK, lowest first: strong magic numbers at fixed places (100s), magic
#   behind tags or elsewhere (200s), weak guesses (frame syncs: 800s), a
#   library's own header probe (900s). FUNCTION is a recogniser from
#   RECOGNISERS (see mm/core/recognise.h), or "module" to ask the module's
#   own probe, which loads its library.
# - RECOGNISERS: compiled into the program's layer, so they must need no
#   library of their own.
# - PACKAGES: checked here; the decoder library links them.
# - SOURCES: the static library NAME_decoder, which the module velto-NAME
#   (from module.cpp in the folder), the tests and the fuzz target link.
# - TESTS: the test program NAME_test, run by ctest.
# - FUZZ: the fuzz target NAME (see velto_fuzz_target).
# - SHIPPED_IN: the Debian package of the module (see velto_module).
function(velto_decoder name)
  cmake_parse_arguments(ARG "" "CORPUS;SHIPPED_IN" "ROWS;RECOGNISERS;PACKAGES;SOURCES;LIBRARIES;TESTS;FUZZ" ${ARGN})
  set(rows ${ARG_ROWS})
  while(rows)
    list(POP_FRONT rows kind rank function)
    # The rank is padded so that a plain sort puts the rows in order.
    string(LENGTH "${rank}" digits)
    while(digits LESS 4)
      string(PREPEND rank "0")
      math(EXPR digits "${digits} + 1")
    endwhile()
    set_property(GLOBAL APPEND PROPERTY VELTO_DECODER_ROWS "${rank}|${kind}|velto-${name}|${function}")
  endwhile()
  foreach(source ${ARG_RECOGNISERS})
    set_property(GLOBAL APPEND PROPERTY VELTO_RECOGNISER_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endforeach()

  set(libraries ${ARG_LIBRARIES})
  if(ARG_PACKAGES)
    pkg_check_modules(VELTO_${name}_PACKAGES REQUIRED IMPORTED_TARGET ${ARG_PACKAGES})
    list(APPEND libraries PkgConfig::VELTO_${name}_PACKAGES)
  endif()
  add_library(${name}_decoder STATIC ${ARG_SOURCES})
  target_link_libraries(${name}_decoder PUBLIC mm_core ${libraries})
  velto_module(velto-${name} SOURCES module.cpp LIBRARIES ${name}_decoder SHIPPED_IN ${ARG_SHIPPED_IN})

  if(ARG_TESTS AND VELTO_TESTS)
    add_executable(${name}_test ${ARG_TESTS})
    target_link_libraries(${name}_test PRIVATE ${name}_decoder test_support GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE VELTO_PROGRAM="$<TARGET_FILE:velto>"
                                                    VELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_dependencies(${name}_test velto)
    gtest_discover_tests(${name}_test)
  endif()
  if(ARG_FUZZ)
    velto_fuzz_target(${name} SOURCES ${ARG_FUZZ} LIBRARIES ${name}_decoder CORPUS ${ARG_CORPUS})
  endif()
endfunction()

# Writes the table of recognisers (mm/core/recognise.h) from the rows the
# decoders declared, in order of rank, and adds it and the recognisers to
# TARGET. Called once, after every decoder folder.
function(velto_add_decoder_table target)
  get_property(rows GLOBAL PROPERTY VELTO_DECODER_ROWS)
  get_property(sources GLOBAL PROPERTY VELTO_RECOGNISER_SOURCES)
  list(SORT rows)
  set(declarations "")
  set(entries "")
  foreach(row ${rows})
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 1 kind)
    list(GET fields 2 module)
    list(GET fields 3 function)
    if(function STREQUAL "module")
      set(function "nullptr")
    else()
      string(APPEND declarations "bool ${function}(const ProbeInput& input);\n")
    endif()
    string(APPEND entries "    {\"${kind}\", \"${module}\", ${function}},\n")
  endforeach()
  set(table "${CMAKE_BINARY_DIR}/generated/decoder_table.cpp")
  file(CONFIGURE OUTPUT ${table} CONTENT
"// Made by the build from the decoders' own declarations (cmake/velto.cmake).
#include \"mm/core/recognise.h\"

namespace mm {

${declarations}
namespace {
constexpr DecoderRow kRows[] = {
${entries}};
}  // namespace

std::span<const DecoderRow> decoderRows() { return kRows; }

}  // namespace mm
")
  target_sources(${target} PRIVATE ${table} ${sources})
endfunction()

# Writes the table of which package ships each module (mm/core/module_loader.h)
# and adds it to TARGET, and writes packages/PACKAGE.modules in the build
# folder: the installed path of each module of PACKAGE, one a line, relative
# to the root, which debian/*.install read. Called once, after every module.
function(velto_add_module_packages target)
  get_property(rows GLOBAL PROPERTY VELTO_MODULE_PACKAGES)
  list(SORT rows)
  set(entries "")
  set(packages "")
  foreach(row ${rows})
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 module)
    list(GET fields 1 package)
    string(APPEND entries "    {\"${module}\", \"${package}\"},\n")
    file(RELATIVE_PATH installed / ${CMAKE_INSTALL_FULL_LIBDIR}/velto/${module}.so)
    string(MAKE_C_IDENTIFIER ${package} key)
    string(APPEND list_${key} "${installed}\n")
    list(APPEND packages ${package})
  endforeach()
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/packages)
  list(REMOVE_DUPLICATES packages)
  foreach(package ${packages})
    string(MAKE_C_IDENTIFIER ${package} key)
    file(WRITE ${CMAKE_BINARY_DIR}/packages/${package}.modules "${list_${key}}")
  endforeach()
  set(table "${CMAKE_BINARY_DIR}/generated/module_packages.cpp")
  file(CONFIGURE OUTPUT ${table} CONTENT
"// Made by the build from the modules' own declarations (cmake/velto.cmake).
#include <cstring>

#include \"mm/core/module_loader.h\"

namespace mm {
namespace {
struct ModulePackage {
    const char* module;
    const char* package;
};
constexpr ModulePackage kPackages[] = {
${entries}};
}  // namespace

const char* modulePackage(const char* module) {
    for (const ModulePackage& row : kPackages)
        if (std::strcmp(row.module, module) == 0) return row.package;
    return \"velto\";
}

}  // namespace mm
")
  target_sources(${target} PRIVATE ${table})
endfunction()
