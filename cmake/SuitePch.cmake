# Precompiled headers: the headers nearly every source parses again (the standard library,
# GoogleTest, Qt Widgets, the core's most-included headers) are compiled once per tree and
# shared by every target whose flags agree with the target that compiles them.
#
# GCC takes a precompiled header only when the macros it mentions are defined alike and the code
# model agrees, so there are three of them, each compiled by a small target of its own:
#   suite_pch_test     test executables without Qt (GoogleTest's macros, the tests' -O1 -g0)
#   suite_pch_test_qt  window test executables (Qt as executables have it: -fPIE)
#   suite_pch_qt       libraries and modules with Qt (-fPIC, the Qt module macros)
# The optimisation level may differ between a header and its users; what it holds does not.
# Qt Test stays out of them: it mentions macros whose values name each test's own folders.
#
# suite_apply_precompiled_headers() runs once every target exists: it gives each Qt library
# and module of the tree (and each test executable with SUITE_PCH_TESTS) the header that fits it. A new test or
# library needs no line of its own. Libraries and programs without Qt take none: at -O2 they
# spend their time generating code, not parsing, and GCC 12 loses the diagnostic pragmas of the
# standard headers it precompiles (char_traits.h silences -Warray-bounds and -Wstringop-* for its
# own memcpy calls, and those warnings then come up, false, in sources that inline them, such as
# core/DcmFile.cpp). Object libraries keep their sources as they are (the JPEG glue compiles
# against one of three jpeglib.h each; the build time stamp stays out of the cache rules below).
# Unoptimised trees (the sanitizer tree) take none by default: with debug information, loading
# the header cost more than it saved.
#
# ccache caches compilations that use a precompiled header only with the sloppiness its
# documentation asks for; the targets that use one get it through their launcher, so that
# the user's own ccache configuration stays as it is.
# Off by default in every tree: in a whole release build GCC refused the shared header for the
# targets whose Qt modules differ from the host's (-Winvalid-pch: "not used because
# `QT_NETWORK_LIB' not defined"), which is a warning in a build meant to have none, and the
# measured gain was small (tools/README.md).
option(SUITE_PCH "Precompile the headers the window code includes" OFF)
# The tests' headers are off by default: their sources, at -O1, meet the same false warnings
# (core/tests/DcmElemCalls_test.cpp), and they saved only a tenth of the tests' compile time.
option(SUITE_PCH_TESTS "Precompile the headers the tests include as well (warns falsely with GCC 12)" OFF)

set(suite_pch_std
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <deque>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <string_view> <system_error> <thread> <unordered_map> <utility> <vector>
  <fcntl.h> <sys/stat.h> <unistd.h>)
set(suite_pch_core
  [["core/DcmDiagnostics.h"]] [["core/DcmElemNode.h"]] [["core/TextFormat.h"]] [["core/DcmError.h"]]
  [["core/DcmVRSource.h"]] [["core/CDcmDictionary.h"]] [["core/CIniStore.h"]]
  [["core/upperlayer/DcmBuffer.h"]])
set(suite_pch_qt_headers
  <QApplication> <QCheckBox> <QComboBox> <QDialog> <QDialogButtonBox> <QFileInfo> <QGridLayout>
  <QHBoxLayout> <QHeaderView> <QLabel> <QLineEdit> <QMainWindow> <QMenu> <QMessageBox> <QPointer>
  <QPushButton> <QString> <QStringList> <QTimer> <QUrl> <QVBoxLayout> <QWidget>
  [["core/DcmMessageBox.h"]] [["appframe/Boxes.h"]] [["appframe/QueuedCall.h"]])
set(suite_pch_test_headers <gtest/gtest.h> <regex> [["testsupport/Oracle.h"]])

# The launcher of the targets that use a precompiled header.
set(suite_pch_launcher "")
if(CCACHE_PROGRAM)
  find_program(SUITE_ENV_PROGRAM env)
  set(suite_pch_sloppiness "pch_defines,time_macros,include_file_mtime,include_file_ctime")
  if(DEFINED ENV{CCACHE_SLOPPINESS} AND NOT "$ENV{CCACHE_SLOPPINESS}" STREQUAL "")
    string(PREPEND suite_pch_sloppiness "$ENV{CCACHE_SLOPPINESS},")
  endif()
  set(suite_pch_launcher ${SUITE_ENV_PROGRAM} "CCACHE_SLOPPINESS=${suite_pch_sloppiness}" ${CCACHE_PROGRAM})
endif()

# The hosts: one source each, the flags of the targets that reuse their header.
function(suite_pch_host name kind)
  set(src "${CMAKE_BINARY_DIR}/suite_pch/${name}.cpp")
  if(kind MATCHES "^test")
    file(CONFIGURE OUTPUT "${src}" CONTENT "// Compiles the precompiled header of the tests.\nint main() { return 0; }\n")
    add_executable(${name} EXCLUDE_FROM_ALL "${src}")
    target_compile_options(${name} PRIVATE ${suite_fast_test_flags})
    target_link_libraries(${name} PRIVATE GTest::gtest)
    set(headers ${suite_pch_std} ${suite_pch_core} ${suite_pch_test_headers})
  else()
    file(CONFIGURE OUTPUT "${src}" CONTENT "// Compiles the precompiled header of the Qt libraries.\n")
    add_library(${name} OBJECT EXCLUDE_FROM_ALL "${src}")
    set(headers ${suite_pch_std} ${suite_pch_core})
  endif()
  if(kind MATCHES "qt$")
    find_package(Qt6 REQUIRED COMPONENTS Widgets Network)
    target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Network)
    list(APPEND headers ${suite_pch_qt_headers})
  endif()
  target_link_libraries(${name} PRIVATE Threads::Threads)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  target_precompile_headers(${name} PRIVATE ${headers})
  if(suite_pch_launcher)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${suite_pch_launcher}")
  endif()
endfunction()

# Whether a target links Qt, directly or through the libraries it links.
function(suite_links_qt target result)
  set(seen "")
  set(pending ${target})
  set(found FALSE)
  while(pending AND NOT found)
    list(POP_FRONT pending t)
    # Qt's imported targets are known only below the folder that found Qt: go by the name.
    if(t MATCHES "^Qt6::")
      set(found TRUE)
      break()
    endif()
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(libs)
      foreach(lib IN LISTS libs)
        # Plain names only: generator expressions (whole archives) name targets linked anyway.
        if(NOT lib MATCHES "[$<>]")
          list(APPEND pending ${lib})
        endif()
      endforeach()
    endif()
  endwhile()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

function(suite_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    suite_collect_targets("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(suite_apply_precompiled_headers)
  if(NOT SUITE_PCH)
    return()
  endif()
  suite_collect_targets("${CMAKE_SOURCE_DIR}" targets)
  set(hosts suite_pch_qt suite_pch_test suite_pch_test_qt)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$" OR t IN_LIST hosts)
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    set(cxx FALSE)
    foreach(s IN LISTS sources)
      if(s MATCHES "\\.cpp$")
        set(cxx TRUE)
        break()
      endif()
    endforeach()
    if(NOT cxx)
      continue()
    endif()
    suite_links_qt(${t} qt)
    get_target_property(test ${t} SUITE_TEST)
    if(test AND NOT SUITE_PCH_TESTS)
      continue()
    elseif(test)
      set(host suite_pch_test)
      if(qt)
        set(host suite_pch_test_qt)
      endif()
    elseif(qt)
      # Programs with Qt compile as position-independent executables, the host as a library.
      if(type STREQUAL "EXECUTABLE")
        continue()
      endif()
      set(host suite_pch_qt)
    else()
      continue()
    endif()
    if(NOT TARGET ${host})
      string(REPLACE "suite_pch_" "" kind ${host})
      suite_pch_host(${host} ${kind})
    endif()
    target_precompile_headers(${t} REUSE_FROM ${host})
    if(suite_pch_launcher)
      set_target_properties(${t} PROPERTIES CXX_COMPILER_LAUNCHER "${suite_pch_launcher}")
    endif()
  endforeach()
endfunction()
