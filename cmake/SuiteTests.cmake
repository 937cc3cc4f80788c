# Test conventions: every <module>/tests/*_test.cpp is one GoogleTest executable.
# The file name picks the CTest label:
#   *_oracle_test.cpp  -> oracle (needs DCMTK, tshark, ... which setup installs)
#   *_gui_test.cpp     -> gui    (Qt windows, offscreen)
#   *_root_test.cpp    -> root   (needs root; skips with a message otherwise; *_gui_root_test.cpp
#                                 are window tests that need root)
#   anything else      -> unit
# GUI_LIBS are linked into the gui tests before LIBS (a test kit may bring its own main).
#
# SUITE_TEST_LABELS picks the labels whose tests a tree has (the sanitizer tree has only the unit
# tests); the target `suite_tests` builds every test executable of the tree and what they run,
# and nothing else. In optimised trees the test sources themselves are compiled at -O1 without
# debug information: the code under test keeps the tree's flags, and the tests, which are most of
# the compiling, build in half the time.
include(GoogleTest)
find_package(GTest REQUIRED)

set(SUITE_TEST_LABELS "unit;oracle;gui;root" CACHE STRING "Labels of the tests this tree builds and runs")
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

function(suite_add_tests module_dir)
  cmake_parse_arguments(ARG "" "" "LIBS;GUI_LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS "${module_dir}/tests/*_test.cpp")
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${module_dir}")
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(src IN LISTS test_sources)
    get_filename_component(name "${src}" NAME_WE)
    set(target "${prefix}_${name}")
    set(label unit)
    if(name MATCHES "_oracle_test$")
      set(label oracle)
    elseif(name MATCHES "_gui_test$")
      set(label gui)
    elseif(name MATCHES "_root_test$")
      set(label root)
    endif()
    suite_has_label(${label} wanted)
    if(NOT wanted)
      continue()
    endif()
    add_executable(${target} "${src}")
    set(libs ${ARG_LIBS})
    if(name MATCHES "_gui_test$" OR name MATCHES "_gui_root_test$")
      set(libs ${ARG_GUI_LIBS} ${ARG_LIBS})
    endif()
    suite_test_target(${target})
    set_target_properties(${target} PROPERTIES SUITE_TEST TRUE)
    # Only a test that declares Qt objects of its own needs moc.
    file(STRINGS "${src}" qt_objects REGEX "Q_OBJECT|Q_GADGET|\\.moc\"")
    if(NOT qt_objects)
      set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    endif()
    target_link_libraries(${target} PRIVATE ${libs} suite_testsupport GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    gtest_discover_tests(${target}
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${label} TIMEOUT 600)
  endforeach()
endfunction()
