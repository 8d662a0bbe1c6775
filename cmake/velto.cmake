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

# velto_build_depends(PACKAGES...) declares Debian packages the build needs
# (their -dev packages, or tools). debian/control's Build-Depends must name
# exactly these (the build_depends test checks it); tools/setup.sh installs
# what Build-Depends names.
function(velto_build_depends)
  set_property(GLOBAL APPEND PROPERTY VELTO_BUILD_DEPENDS ${ARGN})
endfunction()

# Writes the declared packages, sorted, one a line, to build-depends.txt in
# the build tree, for the build_depends test. Called once, at the end.
function(velto_write_build_depends)
  get_property(packages GLOBAL PROPERTY VELTO_BUILD_DEPENDS)
  list(REMOVE_DUPLICATES packages)
  list(SORT packages)
  list(JOIN packages "\n" lines)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/build-depends.txt CONTENT "${lines}\n")
endfunction()

# velto_decoder(NAME
#   RECOGNISERS sources... [PACKAGES pkg-config names... BUILD_DEPENDS debian packages...]
#   SOURCES sources... [LIBRARIES libraries...] [SHARED_CXX_RUNTIME]
#   [TESTS sources...] [FUZZ sources... CORPUS DIR] [SHIPPED_IN PACKAGE])
#
# Everything a kind of file needs, declared by its own folder, which is
# named in mm/decode/kinds.h:
# - RECOGNISERS: the static library NAME_recognise, linked into the
#   program's layer, so it must need no library of its own. Its
#   recognise.cpp defines NAMERows(), the kind's rows of the table of
#   recognisers with their scores (mm/core/recognise.h).
# - PACKAGES: pkg-config names, checked here; the decoder library links
#   them. BUILD_DEPENDS: the Debian packages that provide them.
# - SOURCES: the static library NAME_decoder, which the module velto-NAME
#   (from module.cpp in the folder), the tests and the fuzz target link.
# - SHARED_CXX_RUNTIME: the module uses the system's C++ runtime rather than
#   a copy of its own, for a library that passes C++ objects across.
# - TESTS: the test program NAME_test, run by ctest; it links the layer too,
#   so that it can ask the layer's table of recognisers.
# - FUZZ: the fuzz target NAME (see velto_fuzz_target).
# - SHIPPED_IN: the Debian package of the module (see velto_module).
function(velto_decoder name)
  cmake_parse_arguments(ARG "SHARED_CXX_RUNTIME" "CORPUS;SHIPPED_IN"
                        "RECOGNISERS;PACKAGES;BUILD_DEPENDS;SOURCES;LIBRARIES;TESTS;FUZZ" ${ARGN})
  add_library(${name}_recognise STATIC ${ARG_RECOGNISERS})
  target_link_libraries(${name}_recognise PUBLIC decode_common)
  target_link_libraries(mm PRIVATE ${name}_recognise)
  velto_build_depends(${ARG_BUILD_DEPENDS})

  set(libraries ${ARG_LIBRARIES})
  if(ARG_PACKAGES)
    pkg_check_modules(VELTO_${name}_PACKAGES REQUIRED IMPORTED_TARGET ${ARG_PACKAGES})
    list(APPEND libraries PkgConfig::VELTO_${name}_PACKAGES)
  endif()
  add_library(${name}_decoder STATIC ${ARG_SOURCES})
  target_link_libraries(${name}_decoder PUBLIC mm_core ${name}_recognise ${libraries})
  velto_module(velto-${name} SOURCES module.cpp LIBRARIES ${name}_decoder SHIPPED_IN ${ARG_SHIPPED_IN})
  if(ARG_SHARED_CXX_RUNTIME)
    get_target_property(options velto-${name} LINK_OPTIONS)
    list(REMOVE_ITEM options -static-libstdc++ -static-libgcc)
    set_target_properties(velto-${name} PROPERTIES LINK_OPTIONS "${options}")
  endif()

  if(ARG_TESTS AND VELTO_TESTS)
    add_executable(${name}_test ${ARG_TESTS})
    target_link_libraries(${name}_test PRIVATE ${name}_decoder mm test_support GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE VELTO_PROGRAM="$<TARGET_FILE:velto>"
                                                    VELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                    $<$<BOOL:${VELTO_SANITIZE}>:VELTO_UNDER_SANITIZER>)
    add_dependencies(${name}_test velto velto-${name})
    gtest_discover_tests(${name}_test)
  endif()
  if(ARG_FUZZ)
    velto_fuzz_target(${name} SOURCES ${ARG_FUZZ} LIBRARIES ${name}_decoder CORPUS ${ARG_CORPUS})
  endif()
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
