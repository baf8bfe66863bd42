# Build-wide settings and the helpers every folder uses to declare its tests,
# fuzz targets and benchmarks.

add_compile_options(-Wall -Wextra)

# Production code compiles without warnings: under g++ (the compiler of the
# product) a warning is an error there.  Tests, fuzz targets and benchmarks
# keep warnings as warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(werror_default ON)
else()
  set(werror_default OFF)
endif()
option(WINCORVAD_WERROR "Warnings are errors in production code" ${werror_default})

# wincorvad_warnings_as_errors(dir): every compiled target of a source folder
# and its subfolders gets -Werror (when WINCORVAD_WERROR is on).
function(wincorvad_warnings_as_errors dir)
  if(NOT WINCORVAD_WERROR)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_compile_options(${t} PRIVATE -Werror)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    wincorvad_warnings_as_errors(${sub})
  endforeach()
endfunction()

if(WINCORVAD_SANITIZE OR WINCORVAD_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(WINCORVAD_FUZZ)
  # Coverage feedback from every library, not only from the fuzz target itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# wincorvad_add_test(NAME name SOURCES ... [LIBS ...] [GUI] [LABELS ...] [LOCK name])
# A GoogleTest program.  Plain tests are discovered case by case; a GUI test runs
# as one program under xvfb-run and carries the label "gui".  LOCK names a
# resource (a shared folder, say) that the program's cases must not use at once.
function(wincorvad_add_test)
  cmake_parse_arguments(T "GUI" "NAME;LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(WINCORVAD_FUZZ)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(WINCORVAD_SANITIZE)
    target_sources(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/sanitizer_options.cpp)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    WINCORVAD_SOURCE_DIR="${CMAKE_SOURCE_DIR}" WINCORVAD_BUILD_DIR="${CMAKE_BINARY_DIR}")
  if(T_GUI)
    add_test(NAME ${T_NAME} COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${T_NAME}>)
    # GTK keeps global allocations until exit; leaks are checked by the non-GUI tests.
    # xvfb-run -a races for a display number when several start at once.
    set_tests_properties(${T_NAME} PROPERTIES LABELS "gui;${T_LABELS}" RESOURCE_LOCK xvfb
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  else()
    # Sanitizer settings are built into the program (tests/support): an
    # environment list would not survive the discovery script.
    set(props)
    if(T_LABELS)
      list(APPEND props LABELS "${T_LABELS}")
    endif()
    if(T_LOCK)
      list(APPEND props RESOURCE_LOCK "${T_LOCK}")
    endif()
    if(props)
      gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ${props})
    else()
      gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()

# wincorvad_add_fuzzer(NAME name SOURCES ... [LIBS ...] [CORPUS dir] [SECONDS n])
# A libFuzzer target, built only in the fuzz configuration (clang), run by CTest
# for a short fixed time with the label "fuzz".
function(wincorvad_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT WINCORVAD_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 10)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${F_NAME})
  set(args -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -seed=1)
  set(corpus "")
  if(F_CORPUS)
    set(corpus "'${F_CORPUS}'")
  endif()
  # The run gets a temporary folder of its own, which must be empty again
  # when it ends: a target leaves nothing behind in /tmp.
  set(tmp ${work}.tmp)
  add_test(NAME ${F_NAME}
    COMMAND sh -c "rm -rf '${tmp}' && mkdir -p '${work}' '${tmp}' && TMPDIR='${tmp}' \"$0\" \"$@\" '${work}' ${corpus}; rc=$?; if ! rmdir '${tmp}'; then echo 'left in the temporary folder:'; ls -lA '${tmp}'; rc=1; fi; exit $rc"
      $<TARGET_FILE:${F_NAME}> ${args})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# wincorvad_add_bench(NAME name SOURCES ... [LIBS ...])
function(wincorvad_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
if((WINCORVAD_TESTS) AND NOT WINCORVAD_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(WINCORVAD_BENCH AND NOT WINCORVAD_FUZZ)
  find_package(benchmark REQUIRED)
endif()
if(WINCORVAD_GUI AND NOT WINCORVAD_FUZZ)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base xrc adv html xml)
  # GTK under wx, for the little that wx does not reach.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
endif()

# wxWidgets as one interface target (FindwxWidgets of CMake 3.25 has no targets).
if(WINCORVAD_GUI AND NOT WINCORVAD_FUZZ)
  add_library(wincorvad_wx INTERFACE)
  target_include_directories(wincorvad_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(wincorvad_wx INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(wincorvad_wx INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(wincorvad_wx INTERFACE ${wxWidgets_LIBRARIES})
endif()
