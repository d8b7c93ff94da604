# cmake -P script run by CTest; see CMakeLists.txt beside it for the arguments.
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

# pkg-config's answer for a variable, as a path resolved against the file system.
function(pc_path var pcdir out)
  set(ENV{PKG_CONFIG_PATH} "${pcdir}")
  run("pkg-config" ${PKG_CONFIG} --variable=${var} korvane)
  string(STRIP "${run_out}" p)
  file(REAL_PATH "${p}" p)
  set(${out} "${p}" PARENT_SCOPE)
endfunction()

if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found (tools/install-deps.sh installs it)")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run("install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
set(pcdir "${prefix}/${LIBDIR}/pkgconfig")
foreach(f "${LIBDIR}/libkorvane.so" "${INCLUDEDIR}/korvane.h" "${LIBDIR}/pkgconfig/korvane.pc"
          "${LIBDIR}/cmake/Korvane/KorvaneConfig.cmake")
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "install: ${f} missing under ${prefix}")
  endif()
endforeach()

# The installed file names the prefix it went to.
file(REAL_PATH "${prefix}" real_prefix)
pc_path(prefix "${pcdir}" got)
pc_path(libdir "${pcdir}" got_lib)
pc_path(includedir "${pcdir}" got_inc)
if(NOT got STREQUAL real_prefix OR NOT got_lib STREQUAL "${real_prefix}/${LIBDIR}"
   OR NOT got_inc STREQUAL "${real_prefix}/${INCLUDEDIR}")
  message(FATAL_ERROR "korvane.pc names ${got}, ${got_lib}, ${got_inc}; installed to ${real_prefix}")
endif()

# The same template for library directories of other depths, placed where such an install puts it.
include("${SOURCE_DIR}/cmake/KorvanePkgConfig.cmake")
set(PROJECT_VERSION 0)
foreach(libdir lib64 lib/x86_64-linux-gnu)
  set(other "${WORK_DIR}/other/${libdir}")
  kr_pkgconfig_dirs("${libdir}" include /nowhere)
  configure_file("${SOURCE_DIR}/cmake/korvane.pc.in" "${WORK_DIR}/other/${libdir}/pkgconfig/korvane.pc" @ONLY)
  file(REAL_PATH "${WORK_DIR}/other" other_prefix)
  pc_path(libdir "${WORK_DIR}/other/${libdir}/pkgconfig" got_lib)
  pc_path(includedir "${WORK_DIR}/other/${libdir}/pkgconfig" got_inc)
  if(NOT got_lib STREQUAL "${other_prefix}/${libdir}" OR NOT got_inc STREQUAL "${other_prefix}/include")
    message(FATAL_ERROR "libdir ${libdir}: korvane.pc names ${got_lib}, ${got_inc}")
  endif()
endforeach()

# Every C example of the README.
file(READ "${SOURCE_DIR}/README.md" readme)
string(ASCII 1 semicolon) # the blocks become list elements: keep their semicolons out of the way
string(REPLACE ";" "${semicolon}" readme "${readme}")
string(REGEX MATCHALL "```c\n[^`]*```" blocks "${readme}")
list(LENGTH blocks nblocks)
if(nblocks EQUAL 0)
  message(FATAL_ERROR "README.md has no C example")
endif()

set(ENV{PKG_CONFIG_PATH} "${pcdir}")
run("pkg-config" ${PKG_CONFIG} --cflags --libs korvane)
separate_arguments(pc_flags UNIX_COMMAND "${run_out}")
separate_arguments(san UNIX_COMMAND "${SAN_FLAGS}")
string(REPLACE ";" " " san_text "${san}")

set(i 0)
foreach(block IN LISTS blocks)
  math(EXPR i "${i} + 1")
  string(REGEX REPLACE "^```c\n" "" code "${block}")
  string(REGEX REPLACE "```$" "" code "${code}")
  string(REPLACE "${semicolon}" ";" code "${code}")

  # pkg-config, as the README says to compile it; the loader is told where the library is.
  set(dir "${WORK_DIR}/pkgconfig_${i}")
  file(WRITE "${dir}/demo.c" "${code}")
  run("example ${i}: cc with pkg-config" ${C_COMPILER} ${san} demo.c ${pc_flags} -o demo WORKING_DIRECTORY "${dir}")
  set(ENV{LD_LIBRARY_PATH} "${prefix}/${LIBDIR}")
  run("example ${i} (pkg-config)" "${dir}/demo")
  set(pc_out "${run_out}")
  unset(ENV{LD_LIBRARY_PATH})

  # find_package from a project of its own; the imported target carries the library's path.
  set(dir "${WORK_DIR}/find_package_${i}")
  file(WRITE "${dir}/src/demo.c" "${code}")
  file(WRITE "${dir}/src/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(demo C)
find_package(Korvane REQUIRED)
add_executable(demo demo.c)
target_link_libraries(demo PRIVATE Korvane::korvane)
")
  run("example ${i}: configure with find_package" ${CMAKE_COMMAND} -S "${dir}/src" -B "${dir}/build" -G "${GENERATOR}"
      "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}"
      "-DCMAKE_C_FLAGS=${san_text}" "-DCMAKE_EXE_LINKER_FLAGS=${san_text}")
  run("example ${i}: build with find_package" ${CMAKE_COMMAND} --build "${dir}/build")
  run("example ${i} (find_package)" "${dir}/build/demo")
  if(run_out STREQUAL "" OR NOT run_out STREQUAL pc_out)
    message(FATAL_ERROR "example ${i} printed\n${pc_out}\nthrough pkg-config and\n${run_out}\nthrough find_package")
  endif()
  message(STATUS "example ${i}: ${run_out}")
endforeach()
