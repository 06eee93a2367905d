# Desktop integration and the Debian package: menu entry, AppStream metadata, icons, manual pages,
# the names file that seeds a user's preset folder, and the settings of `cpack -G DEB`.
# The programs themselves and the udev rule are installed where they are built (src/).
include(GNUInstallDirs)

# velmoractl's shell completions, where each shell looks for a command's completion by its name.
set(_completions ${PROJECT_SOURCE_DIR}/res/completions)
install(FILES ${_completions}/velmoractl.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME velmoractl)
install(FILES ${_completions}/_velmoractl DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${_completions}/velmoractl.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

if(NOT VELMORA_BUILD_UI)
  return()
endif()

# One reverse-DNS id names the menu entry, the metadata, the icon and the running windows.
set(VELMORA_APP_ID "org.velmora.Velmora")
# Placeholders, like the vendor IDs: set them for a published package.
set(VELMORA_HOMEPAGE "https://velmora.example.org" CACHE STRING "Project home page (AppStream, Debian Homepage)")
set(VELMORA_MAINTAINER "Velmora developers <velmora@example.org>" CACHE STRING "Debian package maintainer")
set(VELMORA_LICENSE "LicenseRef-proprietary" CACHE STRING "SPDX licence expression of the program")
set(VELMORA_RELEASE_DATE "2026-12-16")
set(VELMORA_RELEASE_TIME "Wed, 16 Dec 2026 00:00:00 +0000")  # the same day, as Debian's changelog writes it

set(_pkg_src ${PROJECT_SOURCE_DIR}/res/packaging)
set(_pkg_out ${PROJECT_BINARY_DIR}/packaging)

# The app finds the seed names file relative to its own binary, so an install under any prefix works.
# It is a template, not documentation: in a templates folder, which is where lintian expects one.
file(RELATIVE_PATH _share_from_bin /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_DATADIR}/velmora/templates)
target_compile_definitions(velmora_panel PRIVATE
  VELMORA_APP_ID="${VELMORA_APP_ID}"
  VELMORA_SHARE_FROM_BIN="${_share_from_bin}"
)

# ---- menu entry and software-centre metadata ----
# AppStream matches hardware by the USB device's modalias (upper-case hex).
set(VELMORA_MODALIASES "")
foreach(_pair "${VELMORA_VENDOR_ID_1}:0008" "${VELMORA_VENDOR_ID_1}:0009" "${VELMORA_VENDOR_ID_2}:5020")
  string(REPLACE ":" ";" _pair "${_pair}")
  list(GET _pair 0 _vendor)
  list(GET _pair 1 _product)
  velmora_udev_id(_vendor "${_vendor}")  # four hex digits; defined next to the udev rule
  string(TOUPPER "${_vendor}" _vendor)
  string(APPEND VELMORA_MODALIASES "    <modalias>usb:v${_vendor}p${_product}d*</modalias>\n")
endforeach()
string(REGEX REPLACE "\n$" "" VELMORA_MODALIASES "${VELMORA_MODALIASES}")

configure_file(${_pkg_src}/velmora.desktop.in ${_pkg_out}/${VELMORA_APP_ID}.desktop @ONLY)
configure_file(${_pkg_src}/velmora.metainfo.xml.in ${_pkg_out}/${VELMORA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_pkg_out}/${VELMORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg_out}/${VELMORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg_src}/presetname.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/templates)
# What every Debian package carries in its documentation folder.
configure_file(${_pkg_src}/copyright.in ${_pkg_out}/copyright @ONLY)
configure_file(${_pkg_src}/changelog.Debian.in ${_pkg_out}/changelog.Debian @ONLY)
install(FILES ${_pkg_out}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora)

# ---- icons: the SVG, and PNGs rendered from it for desktops that want bitmaps ----
set(_svg ${PROJECT_SOURCE_DIR}/res/velmora.svg)
install(FILES ${_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${VELMORA_APP_ID}.svg)
set(_generated "")
find_program(VELMORA_RSVG_CONVERT rsvg-convert)
if(VELMORA_RSVG_CONVERT)
  foreach(_size 16 22 24 32 48 64 128 256)
    set(_dir ${_pkg_out}/icons/${_size}x${_size})
    add_custom_command(OUTPUT ${_dir}/${VELMORA_APP_ID}.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
      COMMAND ${VELMORA_RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_dir}/${VELMORA_APP_ID}.png ${_svg}
      DEPENDS ${_svg}
      COMMENT "Rendering the ${_size}x${_size} icon"
      VERBATIM)
    list(APPEND _generated ${_dir}/${VELMORA_APP_ID}.png)
    install(FILES ${_dir}/${VELMORA_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
  endforeach()
else()
  message(WARNING "rsvg-convert not found (Debian: librsvg2-bin): the PNG icons are not installed")
endif()

# ---- manual pages: every res/packaging/man/<name>.<section> is installed, gzipped ----
# A new program's page needs no change here: drop <program>.1 into that folder.
file(GLOB _man_pages CONFIGURE_DEPENDS ${_pkg_src}/man/*.[1-9])
find_program(VELMORA_GZIP gzip REQUIRED)
foreach(_page ${_man_pages})
  get_filename_component(_name ${_page} NAME)
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" _section ${_name})
  configure_file(${_page} ${_pkg_out}/man/${_name} @ONLY)
  # -n: no name or time stamp inside, so the package is the same from build to build.
  add_custom_command(OUTPUT ${_pkg_out}/man/${_name}.gz
    COMMAND ${VELMORA_GZIP} -9nkf ${_pkg_out}/man/${_name}
    DEPENDS ${_pkg_out}/man/${_name}
    COMMENT "Compressing the manual page ${_name}"
    VERBATIM)
  list(APPEND _generated ${_pkg_out}/man/${_name}.gz)
  install(FILES ${_pkg_out}/man/${_name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endforeach()

add_custom_command(OUTPUT ${_pkg_out}/changelog.Debian.gz
  COMMAND ${VELMORA_GZIP} -9nkf ${_pkg_out}/changelog.Debian
  DEPENDS ${_pkg_out}/changelog.Debian
  VERBATIM)
list(APPEND _generated ${_pkg_out}/changelog.Debian.gz)
install(FILES ${_pkg_out}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora)

add_custom_target(velmora_desktop_files ALL DEPENDS ${_generated})

# ---- the Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "The Velmora developers")
set(CPACK_PACKAGE_CONTACT "${VELMORA_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel for a USB microphone effects processor")
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Velmora sets up a USB HID audio processor that treats a microphone signal:"
  "pre-filter equaliser, acoustic feedback canceller, noise gate, reverb,"
  "delay/echo, chorus and output volumes, with a bank of 100 named presets."
  "The package also holds velmora-demo, the same panel on a simulated"
  "processor, velmoractl, which switches the processor and reads and writes"
  "the preset bank from scripts, velmora-uhid, which puts the simulated"
  "processor behind a kernel HID device, and a udev rule that lets the user at"
  "the seat open the processor.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELMORA_HOMEPAGE}")
# Libraries come from the binaries; fonts are loaded by name, so dpkg-shlibdeps cannot see them:
# the narrow face of the page labels, the CJK fallback and the dialogs' sans face.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, fonts-wqy-microhei | fonts-noto-cjk, fonts-dejavu-core")
# Qt loads its Wayland platform as a plug-in, which no binary links: without it a Wayland
# session runs the panel through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg_src}/postinst ${_pkg_src}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Stripping leaves the compiler's notes (.comment): taken out of the staged programs. Then the
# package is packed again by dpkg-deb, in sorted order with every time set to SOURCE_DATE_EPOCH
# (else the last commit's time), so two builds of one commit give the same bytes.
find_package(Git QUIET)
set(CPACK_VELMORA_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_VELMORA_GIT "${GIT_EXECUTABLE}")
set(CPACK_VELMORA_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-strip-notes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-repack.cmake)
include(CPack)
