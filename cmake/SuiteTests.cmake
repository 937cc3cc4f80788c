# Test conventions: every <module>/tests/*_test.cpp holds GoogleTest tests. The file name picks
# the CTest label:
#   *_oracle_test.cpp  -> oracle (needs DCMTK, tshark, ... which setup installs)
#   *_gui_test.cpp     -> gui    (Qt windows, offscreen)
#   *_root_test.cpp    -> root   (needs root; skips with a message otherwise; *_gui_root_test.cpp
#                                 are window tests that need root)
#   anything else      -> unit
# GUI_LIBS are linked into the gui tests before LIBS (a test kit may bring its own main).
#
# The test files of a module and kind (unit, oracle, gui, root, gui_root) join into one executable,
# <module>_<kind>_tests, compiled in batches of SUITE_TEST_BATCH files (cmake/SuiteTestBatch.cmake
# writes each batch: every file's body in a namespace of its own). Compiling them together parses
# GoogleTest, Qt, the standard library and the core once per batch instead of once per file, and
# instantiates their templates once. CTest still knows every test by its own name and label.
# A file that cannot join builds alone, as <module>_<file>, as every file did before: see
# suite_test_joins below. `suite_test_of` names the executable a test file went into.
#
# SUITE_TEST_LABELS picks the labels whose tests a tree has (the sanitizer tree has only the unit
# tests); the target `suite_tests` builds every test executable of the tree and what they run,
# and nothing else. In optimised trees the test sources themselves are compiled at -O1 without
# debug information: the code under test keeps the tree's flags, and the tests, which are most of
# the compiling, build in half the time.
include(GoogleTest)
find_package(GTest REQUIRED)

set(SUITE_TEST_LABELS "unit;oracle;gui;root" CACHE STRING "Labels of the tests this tree builds and runs")
set(SUITE_TEST_BATCH 6 CACHE STRING "Test files compiled together as one source (1: each file alone)")
set(suite_fast_test_flags "$<$<NOT:$<CONFIG:Debug>>:-O1;-g0>")
if(NOT TARGET suite_tests)
  add_custom_target(suite_tests)
endif()

# A test executable of this tree: built by `suite_tests`, compiled as the tests are.
function(suite_test_target target)
  add_dependencies(suite_tests ${target})
  target_compile_options(${target} PRIVATE ${suite_fast_test_flags})
endfunction()

function(suite_has_label label result)
  if(label IN_LIST SUITE_TEST_LABELS)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()


# Whether a test file can join the others of its module and kind. One that declares Qt objects
# (moc reads the file as it stands, not inside a batch's namespace) or has a main of its own
# cannot; nor can the files listed here:
set(suite_test_alone
  # Prints QRect for its messages with a PrintTo at global scope, which argument-dependent lookup
  # finds only there.
  appframe/tests/ScreenFit_gui_test.cpp
  # Writes the settings file beside its executable, which the program under test reads: any other
  # window test of the same executable would read them too.
  analyser/app/tests/CapturePackets_gui_test.cpp)

function(suite_test_joins src result)
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
  file(STRINGS "${src}" alone REGEX "Q_OBJECT|Q_GADGET|\\.moc\"|^[ \t]*int[ \t]+main[ \t]*\\(")
  if(alone OR rel IN_LIST suite_test_alone OR SUITE_TEST_BATCH LESS_EQUAL 1)
    set(${result} FALSE PARENT_SCOPE)
  else()
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()

# The executable that holds the tests of `test` (<module>_<file name>, the name it would have
# alone), or nothing when this tree does not build them.
function(suite_test_of test result)
  get_property(target GLOBAL PROPERTY SUITE_TEST_OF_${test})
  set(${result} "${target}" PARENT_SCOPE)
endfunction()

# One test executable of `sources`, labelled `label`.
function(suite_add_test_executable target label libs sources)
  list(LENGTH sources count)
  if(count EQUAL 1)
    add_executable(${target} ${sources})
    file(STRINGS "${sources}" qt_objects REGEX "Q_OBJECT|Q_GADGET|\\.moc\"")
  else()
    # Batches of SUITE_TEST_BATCH files, in the order of their names.
    set(batches "")
    set(index 0)
    while(sources)
      set(batch "")
      foreach(i RANGE 1 ${SUITE_TEST_BATCH})
        if(NOT sources)
          break()
        endif()
        list(POP_FRONT sources src)
        list(APPEND batch "${src}")
      endforeach()
      math(EXPR index "${index} + 1")
      set(out "${CMAKE_CURRENT_BINARY_DIR}/suite_batches/${target}_${index}.cpp")
      string(REPLACE ";" "|" joined "${batch}")
      add_custom_command(OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${out}" "-DSOURCES=${joined}" -P "${SUITE_TEST_BATCH_SCRIPT}"
        DEPENDS ${batch} "${SUITE_TEST_BATCH_SCRIPT}"
        COMMENT "Joining ${target} batch ${index}"
        VERBATIM)
      # The precompiled header is left out of a batch wherever it is left out of a file in it.
      foreach(src IN LISTS batch)
        file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
        if(rel IN_LIST suite_pch_skip_sources)
          set_source_files_properties("${out}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
      list(APPEND batches "${out}")
    endwhile()
    add_executable(${target} ${batches})
    set(qt_objects "")
  endif()
  suite_test_target(${target})
  set_target_properties(${target} PROPERTIES SUITE_TEST TRUE)
  # Only a test that declares Qt objects of its own needs moc.
  if(NOT qt_objects)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  endif()
  target_link_libraries(${target} PRIVATE ${libs} suite_testsupport GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${target}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT 600)
endfunction()

set(SUITE_TEST_BATCH_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/SuiteTestBatch.cmake")

function(suite_add_tests module_dir)
  cmake_parse_arguments(ARG "" "" "LIBS;GUI_LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS "${module_dir}/tests/*_test.cpp")
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${module_dir}")
  string(REPLACE "/" "_" prefix "${rel}")
  set(kinds "")
  foreach(src IN LISTS test_sources)
    get_filename_component(name "${src}" NAME_WE)
    set(label unit)
    set(kind unit)
    if(name MATCHES "_oracle_test$")
      set(label oracle)
      set(kind oracle)
    elseif(name MATCHES "_gui_test$")
      set(label gui)
      set(kind gui)
    elseif(name MATCHES "_gui_root_test$")
      set(label root)
      set(kind gui_root)
    elseif(name MATCHES "_root_test$")
      set(label root)
      set(kind root)
    endif()
    suite_has_label(${label} wanted)
    if(NOT wanted)
      continue()
    endif()
    suite_test_joins("${src}" joins)
    if(joins)
      list(APPEND kinds ${kind})
      list(APPEND joined_${kind} "${src}")
      set(label_${kind} ${label})
      set_property(GLOBAL PROPERTY SUITE_TEST_OF_${prefix}_${name} ${prefix}_${kind}_tests)
    else()
      list(APPEND alone "${prefix}_${name}|${label}|${kind}|${src}")
      set_property(GLOBAL PROPERTY SUITE_TEST_OF_${prefix}_${name} ${prefix}_${name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES kinds)
  foreach(kind IN LISTS kinds)
    set(libs ${ARG_LIBS})
    if(kind MATCHES "^gui")
      set(libs ${ARG_GUI_LIBS} ${ARG_LIBS})
    endif()
    suite_add_test_executable(${prefix}_${kind}_tests ${label_${kind}} "${libs}" "${joined_${kind}}")
  endforeach()
  foreach(entry IN LISTS alone)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 target)
    list(GET entry 1 label)
    list(GET entry 2 kind)
    list(GET entry 3 src)
    set(libs ${ARG_LIBS})
    if(kind MATCHES "^gui")
      set(libs ${ARG_GUI_LIBS} ${ARG_LIBS})
    endif()
    suite_add_test_executable(${target} ${label} "${libs}" "${src}")
  endforeach()
endfunction()
