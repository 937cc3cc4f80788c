# Test conventions: every <module>/tests/*_test.cpp is one GoogleTest executable.
# The file name picks the CTest label:
#   *_oracle_test.cpp  -> oracle (needs DCMTK, tshark, ... which setup installs)
#   *_gui_test.cpp     -> gui    (Qt windows, offscreen)
#   *_root_test.cpp    -> root   (needs root; skips with a message otherwise; *_gui_root_test.cpp
#                                 are window tests that need root)
#   anything else      -> unit
# GUI_LIBS are linked into the gui tests before LIBS (a test kit may bring its own main).
include(GoogleTest)
find_package(GTest REQUIRED)

function(suite_add_tests module_dir)
  cmake_parse_arguments(ARG "" "" "LIBS;GUI_LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS "${module_dir}/tests/*_test.cpp")
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${module_dir}")
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(src IN LISTS test_sources)
    get_filename_component(name "${src}" NAME_WE)
    set(target "${prefix}_${name}")
    add_executable(${target} "${src}")
    set(libs ${ARG_LIBS})
    if(name MATCHES "_gui_test$" OR name MATCHES "_gui_root_test$")
      set(libs ${ARG_GUI_LIBS} ${ARG_LIBS})
    endif()
    target_link_libraries(${target} PRIVATE ${libs} suite_testsupport GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    set(label unit)
    if(name MATCHES "_oracle_test$")
      set(label oracle)
    elseif(name MATCHES "_gui_test$")
      set(label gui)
    elseif(name MATCHES "_root_test$")
      set(label root)
    endif()
    gtest_discover_tests(${target}
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${label} TIMEOUT 600)
  endforeach()
endfunction()
