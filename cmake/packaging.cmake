# What a shop installs: `cmake --build <build> --target package`.
#   Linux: two .deb files, mall-pos (the terminal) and merchant-sim (the simulator, for demos
#          and training), shared-library dependencies found by dpkg-shlibdeps.
#   Windows: one WiX installer (.msi) with both as features (see docs/windows.md).
# The package version is MALLPOS_VERSION_NAME; the build number goes beside it, so two builds
# of one version still replace each other in order.

set(_pkg_dir "${PROJECT_SOURCE_DIR}/packaging")
# One name for the desktop entry, its icon and the AppStream component.
set(MALLPOS_APP_ID "com.tolvik.MallPos")
set(MALLPOS_PACKAGE_MAINTAINER "Tolvik POS team <pos@tolvik.com>" CACHE STRING
    "Maintainer named in the packages")

if(NOT MALLPOS_VERSION_NAME MATCHES "^[0-9]+(\\.[0-9]+)*([~+][0-9A-Za-z.]+)?$")
    message(FATAL_ERROR "MALLPOS_VERSION_NAME='${MALLPOS_VERSION_NAME}' cannot name a package: "
        "use digits and dots such as 1.4.2, optionally with ~rc1 or +hotfix1")
endif()
if(NOT MALLPOS_BUILD_NUMBER MATCHES "^[0-9]+$")
    message(FATAL_ERROR "MALLPOS_BUILD_NUMBER='${MALLPOS_BUILD_NUMBER}' must be a whole number")
endif()
string(TIMESTAMP MALLPOS_RELEASE_DATE "%Y-%m-%d" UTC)

set(CPACK_PACKAGE_NAME "mall-pos")
set(CPACK_PACKAGE_VENDOR "Tolvik")
set(CPACK_PACKAGE_CONTACT "${MALLPOS_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${MALLPOS_VERSION_NAME}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Brisel POS")
set(CPACK_COMPONENTS_ALL terminal simulator)
set(CPACK_COMPONENT_TERMINAL_DISPLAY_NAME "Brisel商城收银台")
set(CPACK_COMPONENT_SIMULATOR_DISPLAY_NAME "merchant-sim (demo and training service)")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(UNIX AND NOT APPLE)
    include(GNUInstallDirs)

    # Desktop integration of the terminal.
    install(FILES "${_pkg_dir}/${MALLPOS_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT terminal)
    foreach(_size 16 24 32 48 64 128 256)
        install(FILES "${_pkg_dir}/icons/hicolor/${_size}x${_size}/apps/${MALLPOS_APP_ID}.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps"
            COMPONENT terminal)
    endforeach()
    install(FILES "${_pkg_dir}/icons/mall-pos.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME "${MALLPOS_APP_ID}.svg" COMPONENT terminal)
    configure_file("${_pkg_dir}/${MALLPOS_APP_ID}.metainfo.xml.in"
        "${PROJECT_BINARY_DIR}/packaging/${MALLPOS_APP_ID}.metainfo.xml" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/packaging/${MALLPOS_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT terminal)

    # The simulator as a systemd user service: it runs in a trainee's session, as that user.
    install(FILES "${_pkg_dir}/merchant-sim.service"
        DESTINATION "lib/systemd/user" COMPONENT simulator)

    # Debian wants a copyright file, a changelog and a manual page for each package; the
    # compressed copies carry no time stamp (gzip -n) so a rebuild gives the same bytes.
    find_program(MALLPOS_GZIP gzip REQUIRED)
    string(TIMESTAMP _changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    foreach(_package mall-pos merchant-sim)
        set(_out "${PROJECT_BINARY_DIR}/packaging/${_package}")
        file(MAKE_DIRECTORY "${_out}")
        file(WRITE "${_out}/changelog.Debian"
            "${_package} (${MALLPOS_VERSION_NAME}-${MALLPOS_BUILD_NUMBER}) stable; urgency=medium\n\n"
            "  * Build ${MALLPOS_BUILD_NUMBER} of version ${MALLPOS_VERSION_NAME}.\n\n"
            " -- ${MALLPOS_PACKAGE_MAINTAINER}  ${_changelog_date}\n")
        foreach(_plain "changelog.Debian" "${_package}.1")
            if(_plain STREQUAL "changelog.Debian")
                set(_from "${_out}/changelog.Debian")
            else()
                set(_from "${_pkg_dir}/man/${_plain}")
            endif()
            execute_process(COMMAND "${MALLPOS_GZIP}" -9 -n -c "${_from}"
                OUTPUT_FILE "${_out}/${_plain}.gz" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
        if(_package STREQUAL "mall-pos")
            set(_component terminal)
        else()
            set(_component simulator)
        endif()
        install(FILES "${_pkg_dir}/copyright" "${_out}/changelog.Debian.gz"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${_package}" COMPONENT ${_component})
        install(FILES "${_out}/${_package}.1.gz"
            DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT ${_component})
    endforeach()
    # The manual pages were read at configure time: changing one configures again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${_pkg_dir}/man/mall-pos.1" "${_pkg_dir}/man/merchant-sim.1")

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_RELEASE "${MALLPOS_BUILD_NUMBER}")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MALLPOS_PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tolvik.com/brisel-pos")

    set(CPACK_DEBIAN_TERMINAL_PACKAGE_NAME mall-pos)
    set(CPACK_DEBIAN_TERMINAL_PACKAGE_SECTION misc)
    # Beside what dpkg-shlibdeps finds: a font for the Chinese texts and the plug-ins Qt loads
    # at run time (speech, further image formats, Qt's own texts in Chinese), which no linker
    # sees.
    set(CPACK_DEBIAN_TERMINAL_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-wqy-microhei")
    set(CPACK_DEBIAN_TERMINAL_PACKAGE_RECOMMENDS
        "qt6-speech-speechd-plugin, speech-dispatcher-espeak-ng, qt6-image-formats-plugins, qt6-translations-l10n")
    # The self-update opens a downloaded .deb with the desktop's package installer.
    set(CPACK_DEBIAN_TERMINAL_PACKAGE_SUGGESTS "gdebi | gnome-software | plasma-discover, merchant-sim")
    set(CPACK_DEBIAN_TERMINAL_DESCRIPTION
"cashier terminal of the Brisel mall (Brisel商城收银台)
The counter program of a Brisel mall store: sales from the catalogue or by
barcode, held orders, cash, payment codes, merchant QR codes, member cards
and recharges, vouchers, refunds, shifts and the daily report. All business
data lives on the merchant service, whose address is fixed when the package
is built (${MALLPOS_BASE_URL_NORMALISED}).

Brisel 商城门店的收银程序：扫码或从商品目录开单、挂单、现金、付款码、
商户收款码、会员卡与充值、优惠券、退款、交班与日报。业务数据都保存在
商户服务上，服务地址在构建安装包时确定。")

    set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME merchant-sim)
    set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION misc)
    set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION
"merchant-service simulator for Brisel cashier demos and training
A small HTTP service over SQLite that answers the cashier terminal like the
merchant service does, with a seeded demo merchant, for demonstrations and
cashier training on one PC. It listens on 127.0.0.1:8787 and keeps its data
in the user's data folder; the systemd user unit merchant-sim.service keeps
it running in a trainee's session.

Brisel 收银台的商户服务模拟器，用于演示和收银员培训：在本机
127.0.0.1:8787 提供与商户服务相同的接口和示例商户数据，数据保存在
当前用户的数据目录中。")
elseif(WIN32)
    # Windows, on paper: the steps a developer follows are in docs/windows.md.
    set(CPACK_GENERATOR WIX)
    # Not on Linux: CPack's DEB generator would put it above each package's own synopsis.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brisel mall cashier terminal (Brisel商城收银台)")
    # Fixed for ever: an installer with the same upgrade code replaces the installed version.
    set(CPACK_WIX_UPGRADE_GUID "6B0E2C39-5E0B-4B8A-9C1D-3F6A2B7E4D51")
    set(CPACK_WIX_PRODUCT_ICON "${_pkg_dir}/icons/mall-pos.ico")
    set(CPACK_WIX_PROGRAM_MENU_FOLDER "Brisel POS")
    # The installer's texts in Chinese, and a code page (936) that holds the Chinese names of
    # the shortcut and the features; en-US's 1252 would stop the link step.
    set(CPACK_WIX_CULTURES "zh-CN")
    set(CPACK_WIX_PROPERTY_ARPURLINFOABOUT "https://tolvik.com/brisel-pos")
    # MSI compares only the first three fields; the fourth carries the build number and the
    # installer template allows same-version upgrades, so a rebuild still replaces the last.
    if(NOT MALLPOS_VERSION_NAME MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$"
            OR MALLPOS_BUILD_NUMBER GREATER 65535)
        message(FATAL_ERROR "An MSI version is three numbers and a build number up to 65535: "
            "MALLPOS_VERSION_NAME='${MALLPOS_VERSION_NAME}', "
            "MALLPOS_BUILD_NUMBER='${MALLPOS_BUILD_NUMBER}'")
    endif()
    set(CPACK_PACKAGE_VERSION "${MALLPOS_VERSION_NAME}.${MALLPOS_BUILD_NUMBER}")
    set(CPACK_PACKAGE_FILE_NAME "mall-pos-${MALLPOS_VERSION_NAME}-${MALLPOS_BUILD_NUMBER}-win64")
    # Start-menu shortcut: executable name, then the shortcut's text.
    set(CPACK_PACKAGE_EXECUTABLES "mall-pos" "Brisel商城收银台")
    set(CPACK_COMPONENT_TERMINAL_REQUIRED ON)
    # The simulator is for training PCs: offered, not ticked.
    set(CPACK_COMPONENT_SIMULATOR_DISABLED ON)

    # The C++ runtime beside the programs, so a fresh Windows needs no separate redistributable.
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION bin)
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_COMPONENT terminal)
    include(InstallRequiredSystemLibraries)

    # The Qt libraries and plug-ins (platform, styles, image formats, TLS, multimedia, speech)
    # beside the installed executable. The other DLLs come from vcpkg's install hook
    # (X_VCPKG_APPLOCAL_DEPS_INSTALL in the windows preset).
    find_program(MALLPOS_WINDEPLOYQT NAMES windeployqt windeployqt6
        HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" "${QT6_INSTALL_PREFIX}/tools/Qt6/bin"
        REQUIRED)
    install(CODE "
        execute_process(COMMAND \"${MALLPOS_WINDEPLOYQT}\" --release --no-translations
                --no-system-d3d-compiler --no-opengl-sw --no-compiler-runtime
                \"\${CMAKE_INSTALL_PREFIX}/bin/mall-pos.exe\"
            COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT terminal)
endif()

include(CPack)
