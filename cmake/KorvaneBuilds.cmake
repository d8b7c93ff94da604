# Build machinery shared by every engine folder.
#
#   kr_add_sources(<name> <src>...)   plain engine code, compiled once
#   kr_add_kernels(<name> <src>...)   kernel code, compiled three times (scalar, avx2, avx512),
#                                     each inside namespace kr::KR_NS with KR_LANES lanes, and a
#                                     fourth time for the tests (emu8: 8 lanes in portable code)
#   kr_kernel_builds(<name> <src>...) the object libraries <name>_<isa> of kr_add_kernels (emu8
#                                     only with KR_BUILD_TESTS), left out of the engine's libraries
#   kr_add_test(<name> <src>...)      GoogleTest executable linked with the whole internal library
#   kr_add_bench(<name> <src>...)     Google Benchmark executable
#
# Every object library is collected in the global property KR_OBJECT_LIBS; engine/CMakeLists.txt
# turns the collection into libkorvane_internal.a and libkorvane.so. The emu8 objects are
# collected in KR_TEST_OBJECT_LIBS and go into libkorvane_internal.a only.

add_library(kr_flags INTERFACE)
target_compile_options(kr_flags INTERFACE
  -ffp-contract=off -fno-fast-math -fno-math-errno
  -Wall -Wextra -Wno-unused-parameter)
target_include_directories(kr_flags INTERFACE
  ${PROJECT_SOURCE_DIR}/engine/include
  ${PROJECT_SOURCE_DIR}/engine)
target_compile_definitions(kr_flags INTERFACE KR_VERSION_STRING="${PROJECT_VERSION}" KR_ABI=${KR_ABI_VERSION})

if(KR_SANITIZE STREQUAL "address")
  set(KR_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(KR_SANITIZE STREQUAL "thread")
  set(KR_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
else()
  set(KR_SAN_FLAGS "")
endif()
if(KR_SAN_FLAGS)
  # The instrumented builds compile for minutes longer at -O3 and their tests ran faster by less
  # than that (ThreadSanitizer's suites not at all); the bits do not depend on the level (no
  # contraction, no fast-math), and the tests compare every build with the others.
  list(APPEND KR_SAN_FLAGS -O1)
endif()
if(KR_SAN_FLAGS)
  target_compile_options(kr_flags INTERFACE ${KR_SAN_FLAGS})
  target_link_options(kr_flags INTERFACE ${KR_SAN_FLAGS})
  target_compile_definitions(kr_flags INTERFACE KR_SANITIZED=1)
endif()

set(KR_ISA_scalar "")
set(KR_ISA_avx2 -mavx2 -mfma)
set(KR_ISA_avx512 -mavx512f -mavx512dq -mavx512vl -mavx512bw)
set(KR_LANES_scalar 1)
set(KR_LANES_avx2 4)
set(KR_LANES_avx512 8)
# The test-only build: the 8-lane kernels over a lane type emulated in portable code, so that
# they run (with the bits of the AVX-512 build) on any processor.
set(KR_ISA_emu8 "")
set(KR_LANES_emu8 8)
set(KR_ISAS scalar avx2 avx512)
if(KR_BUILD_TESTS)
  list(APPEND KR_ISAS emu8)
endif()

set_property(GLOBAL PROPERTY KR_OBJECT_LIBS "")
set_property(GLOBAL PROPERTY KR_TEST_OBJECT_LIBS "")

# Runs at the end of the top-level directory, once engine/ has made korvane_internal.
function(kr_link_test_builds)
  get_property(libs GLOBAL PROPERTY KR_TEST_OBJECT_LIBS)
  foreach(lib ${libs})
    set_property(TARGET korvane_internal APPEND PROPERTY SOURCES $<TARGET_OBJECTS:${lib}>)
  endforeach()
endfunction()
cmake_language(DEFER CALL kr_link_test_builds)

function(kr_add_sources name)
  add_library(${name} OBJECT ${ARGN})
  target_link_libraries(${name} PRIVATE kr_flags)
  set_property(GLOBAL APPEND PROPERTY KR_OBJECT_LIBS ${name})
endfunction()

function(kr_kernel_builds name)
  foreach(isa ${KR_ISAS})
    add_library(${name}_${isa} OBJECT ${ARGN})
    target_link_libraries(${name}_${isa} PRIVATE kr_flags)
    target_compile_options(${name}_${isa} PRIVATE ${KR_ISA_${isa}})
    if(isa STREQUAL "avx512")
      # GCC 12 warns about its own _mm512_undefined_* inside avx512fintrin.h
      target_compile_options(${name}_${isa} PRIVATE -Wno-maybe-uninitialized -Wno-uninitialized)
    endif()
    if(isa STREQUAL "emu8" AND KR_SAN_FLAGS)
      # Under the sanitizers the emulated lanes took minutes per source at -O3; the bits do not
      # depend on the level (no contraction, no fast-math), and the tests compare them with scalar.
      target_compile_options(${name}_${isa} PRIVATE -O1)
    endif()
    string(TOUPPER ${isa} ISA_UP)
    target_compile_definitions(${name}_${isa} PRIVATE
      KR_NS=${isa} KR_LANES=${KR_LANES_${isa}} KR_BUILD_${ISA_UP}=1)
  endforeach()
endfunction()

function(kr_add_kernels name)
  kr_kernel_builds(${name} ${ARGN})
  foreach(isa scalar avx2 avx512)
    set_property(GLOBAL APPEND PROPERTY KR_OBJECT_LIBS ${name}_${isa})
  endforeach()
  if(TARGET ${name}_emu8)
    set_property(GLOBAL APPEND PROPERTY KR_TEST_OBJECT_LIBS ${name}_emu8)
  endif()
endfunction()

#   kr_add_test(<name> [TSAN] [HEAVY] <src>...): TSAN also runs the suite in the ThreadSanitizer
#   build; HEAVY starts its cases before the others, since they run for a minute or more under the
#   sanitizers and would otherwise begin late and hold up the end of a parallel run.
function(kr_add_test name)
  cmake_parse_arguments(T "TSAN;HEAVY" "" "" ${ARGN})
  if(KR_SANITIZE STREQUAL "thread" AND NOT T_TSAN)
    return()
  endif()
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kr_flags "$<LINK_LIBRARY:WHOLE_ARCHIVE,korvane_internal>"
    GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    KR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KR_LIB_PATH="$<TARGET_FILE:korvane>")
  # Listed when CTest starts, not after each link: a listing run during a parallel build can meet
  # "Text file busy" on an executable just written.
  set(cost 0)
  if(T_HEAVY)
    set(cost 1000)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 900 COST ${cost})
endfunction()

function(kr_add_bench name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE kr_flags "$<LINK_LIBRARY:WHOLE_ARCHIVE,korvane_internal>"
    benchmark::benchmark Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
endfunction()
