# Precompiled headers: the headers nearly every source parses again (GoogleTest, Qt Widgets, the
# standard library, the core's most-included headers) are compiled once per tree and shared by
# every target whose flags agree with the target that compiles them.
#
# GCC takes a precompiled header only when the code model agrees (-fPIC, -fPIE) and every macro
# the header was compiled with is defined alike where it is used; a user may define more macros
# than the header's, as long as the header does not mention them. So each header is compiled
# with the fewest Qt modules (Widgets: QT_WIDGETS_LIB, QT_GUI_LIB, QT_CORE_LIB, which every Qt
# target of the tree has) and holds no header of the other modules: Network, Charts, WebEngine
# and Qt Test (whose macros name each test's own folders) then add macros it never mentions.
# Three headers, each compiled by a small target of its own:
#   suite_pch_test     test executables without Qt: GoogleTest alone, which is most of what a
#                      test source parses; with the standard and core headers, <regex> and the
#                      oracle helpers as well the header was a third larger, and a test source
#                      compiled slower with it than without any
#   suite_pch_test_qt  window test executables (-fPIE): GoogleTest and the Qt classes below
#   suite_pch_qt       libraries and modules with Qt (-fPIC): the standard and core headers and
#                      the Qt classes below
# The optimisation level may differ between a header and its users; what it holds does not.
#
# suite_apply_precompiled_headers() runs once every target exists: it gives each Qt library and
# module and each test executable of the tree the header that fits it. A new test or library
# needs no line of its own. Libraries and programs without Qt take none: at -O2 they spend their
# time generating code, not parsing. Qt programs (-fPIE, one source each) and object libraries
# (the JPEG glue compiles against one of three jpeglib.h each; the build time stamp stays out of
# the cache rules below) keep their sources as they are, and so does a target without the
# checkout on its include path (the test kit's click preload), which could not compile the core's
# headers should GCC ever refuse the precompiled one.
#
# GCC 12 does not keep `#pragma GCC diagnostic` in a precompiled header. The standard library's
# char_traits.h silences -Warray-bounds and -Wstringop-overflow/-overread around its memcpy calls,
# which GCC 12 reports falsely when it inlines a moved std::string's copy of its short buffer;
# in a source that takes the header those warnings then come back, from inside char_traits.h.
# The few sources where that happens compile without the header (suite_pch_skip_sources), so
# that every warning stays on for all the rest; a source that newly warns so is added there.
#
# ccache caches compilations that use a precompiled header only with the sloppiness its
# documentation asks for; the targets that use one get it through their launcher, so that
# the user's own ccache configuration stays as it is.
# Off by default: measured cold, the headers took a fifth of the compiler's own time off the
# release tree and gave it back as system time (loading them), 1.00 of the processor time in all
# (tools/README.md), while every source that newly meets GCC 12's false warning would have to be
# listed by hand below to keep the build warning-free.
option(SUITE_PCH "Precompile the headers the window code and the tests include" OFF)
option(SUITE_PCH_TESTS "Precompile GoogleTest for the test executables as well" ON)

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
set(suite_pch_test_headers <gtest/gtest.h>)

# Sources (relative to the checkout) that compile without a precompiled header: GCC 12 warns
# falsely in them with one (above).
set(suite_pch_skip_sources
  analyser/app/tests/ValueDisplays_gui_test.cpp
  analyser/presentation/tests/ElementValueTexts_test.cpp
  core/tests/DcmElemCalls_test.cpp
  core/upperlayer/tests/AssocAssociation_test.cpp
  deidentify/engine/tests/DestinationFolders_test.cpp
  deidentify/engine/tests/SameDates_test.cpp
  deidentify/engine/tests/ValueLimits_test.cpp)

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
    set(headers ${suite_pch_test_headers})
  else()
    file(CONFIGURE OUTPUT "${src}" CONTENT "// Compiles the precompiled header of the Qt libraries.\n")
    add_library(${name} OBJECT EXCLUDE_FROM_ALL "${src}")
    set(headers ${suite_pch_std} ${suite_pch_core})
  endif()
  if(kind MATCHES "qt$")
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
    list(APPEND headers ${suite_pch_qt_headers})
  endif()
  target_link_libraries(${name} PRIVATE Threads::Threads)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  target_precompile_headers(${name} PRIVATE ${headers})
  if(suite_pch_launcher)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${suite_pch_launcher}")
  endif()
endfunction()

# What a target's compilation takes from the targets it links: whether it links Qt (directly or
# through the libraries it links) and whether the checkout's root is on its include path, where the
# core's headers of the precompiled header are found should GCC ever refuse the header.
function(suite_compile_traits target qt_result root_result)
  set(seen "")
  set(found_qt FALSE)
  set(found_root FALSE)
  get_target_property(dirs ${target} INCLUDE_DIRECTORIES)
  if(dirs AND "${CMAKE_SOURCE_DIR}" IN_LIST dirs)
    set(found_root TRUE)
  endif()
  get_target_property(pending ${target} LINK_LIBRARIES)
  if(NOT pending)
    set(pending "")
  endif()
  while(pending)
    list(POP_FRONT pending t)
    # Qt's imported targets are known only below the folder that found Qt: go by the name.
    if(t MATCHES "^Qt6::")
      set(found_qt TRUE)
      continue()
    endif()
    # Plain names only: generator expressions (whole archives, link-only dependencies) add
    # nothing to a compilation.
    if(t MATCHES "[$<>]" OR t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(dirs ${t} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs AND "${CMAKE_SOURCE_DIR}" IN_LIST dirs)
      set(found_root TRUE)
    endif()
    get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    if(libs)
      list(APPEND pending ${libs})
    endif()
  endwhile()
  set(${qt_result} ${found_qt} PARENT_SCOPE)
  set(${root_result} ${found_root} PARENT_SCOPE)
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
    suite_compile_traits(${t} qt root)
    if(NOT root)
      continue()
    endif()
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
    get_target_property(dir ${t} SOURCE_DIR)
    foreach(s IN LISTS sources)
      if(s MATCHES "[$<>]")
        continue()
      endif()
      get_filename_component(path "${s}" ABSOLUTE BASE_DIR "${dir}")
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${path}")
      if(rel IN_LIST suite_pch_skip_sources)
        set_source_files_properties("${path}" TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    if(suite_pch_launcher)
      set_target_properties(${t} PROPERTIES CXX_COMPILER_LAUNCHER "${suite_pch_launcher}")
    endif()
  endforeach()
endfunction()
