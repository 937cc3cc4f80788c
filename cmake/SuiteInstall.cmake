# The install tree and the Debian package.
#
#   cmake --install build --prefix <p>      (DESTDIR honoured)
#   cd build && cpack -G DEB                makes dicomsuite_<version>_amd64.deb
#
# <p>/bin holds the four programs, <p>/lib/dicomsuite the window (and browser) libraries they load at run time,
# <p>/share/dicomsuite the shipped data (data/); the programs find both relative to their own
# executable (core/SuiteLayout.h). Beside them: the manual pages (made from each program's --help
# by tools/help2roff.py), the menu entries, icons and metainfo (packaging/), and the copyright
# file and changelog.
include(GNUInstallDirs)
set(SUITE_PACKAGE_NAME dicomsuite)
set(suite_programs sondrel veshmar orlinth tambrel)

install(TARGETS ${suite_programs} RUNTIME DESTINATION bin)
install(TARGETS sondrel_windows_module sondrel_browser_module veshmar_windows_module LIBRARY DESTINATION lib/${SUITE_PACKAGE_NAME})
install(DIRECTORY "${CMAKE_SOURCE_DIR}/data/" DESTINATION share/${SUITE_PACKAGE_NAME})

# Manual pages: one per program, from its --help, gzipped as Debian keeps them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(suite_man_pages)
foreach(program IN LISTS suite_programs)
  set(page "${CMAKE_BINARY_DIR}/man/${program}.1")
  add_custom_command(OUTPUT "${page}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tools/help2roff.py" "$<TARGET_FILE:${program}>" "${page}"
    COMMAND gzip -9nf "${page}"
    DEPENDS ${program} "${CMAKE_SOURCE_DIR}/tools/help2roff.py"
    COMMENT "Manual page ${program}(1)" VERBATIM)
  list(APPEND suite_man_pages "${page}.gz")
endforeach()
add_custom_target(suite_man_pages ALL DEPENDS ${suite_man_pages})
install(FILES ${suite_man_pages} DESTINATION share/man/man1)

# Menu entries, icons and metainfo of the window programs.
set(packaging "${CMAKE_SOURCE_DIR}/packaging")
foreach(program IN LISTS suite_programs)
  install(FILES "${packaging}/${program}.desktop" DESTINATION share/applications)
  install(FILES "${packaging}/${program}.metainfo.xml" DESTINATION share/metainfo
          RENAME org.${SUITE_PACKAGE_NAME}.${program}.metainfo.xml)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES "${packaging}/icons/${size}/${program}.png"
            DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
endforeach()

# The copyright file and the changelog where Debian puts them (the changelog gzipped).
set(changelog "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(OUTPUT "${changelog}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging"
  COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh "${packaging}/changelog" "${changelog}"
  DEPENDS "${packaging}/changelog" VERBATIM)
add_custom_target(suite_changelog ALL DEPENDS "${changelog}")
install(FILES "${packaging}/copyright" "${changelog}" DESTINATION share/doc/${SUITE_PACKAGE_NAME})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${SUITE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DICOM network analyser, de-identifier, PACS watch and SR browser")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Four desktop programs on one shared DICOM core:
 sondrel analyses captured and live DICOM network traffic down to every PDU,
 message and element, and exports reports, DVT scripts and MergeDPM text;
 veshmar de-identifies DICOM files, folders and DICOMDIR sets, pixels included;
 orlinth watches PACS peers with C-ECHO and ping;
 tambrel shows structured reports through a stylesheet and saves edits back.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "DICOM suite maintainers <dicomsuite@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries the programs load on first use (core/LazyLibrary.h: the JPEG builds, libxml2,
# libxslt, ICU's i18n library) are in no program's list of needed libraries, so dpkg-shlibdeps does not see them:
# the packages that hold them are named here.
set(suite_lazy_packages)
foreach(lib gdcmjpeg8 gdcmjpeg12 gdcmjpeg16 xml2 xslt icui18n)
  find_library(suite_lazy_${lib} ${lib})
  if(suite_lazy_${lib})
    get_filename_component(real "${suite_lazy_${lib}}" REALPATH)
    execute_process(COMMAND dpkg-query -S "${real}" OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed AND owner MATCHES "^([^:, ]+)")
      list(APPEND suite_lazy_packages "${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES suite_lazy_packages)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${suite_lazy_packages}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)

# The install tree and the package, checked from outside (label oracle: they run the tools that
# setup installs for packaging).
suite_has_label(oracle with_oracle)
if(with_oracle)
  add_test(NAME suite_install_oracle_test
           COMMAND bash "${CMAKE_SOURCE_DIR}/tools/tests/install_test.sh" "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
  set_tests_properties(suite_install_oracle_test PROPERTIES LABELS oracle TIMEOUT 300)
  add_test(NAME suite_package_oracle_test COMMAND bash "${CMAKE_SOURCE_DIR}/tools/tests/package_test.sh" "${CMAKE_BINARY_DIR}")
  set_tests_properties(suite_package_oracle_test PROPERTIES LABELS oracle TIMEOUT 600)
endif()
