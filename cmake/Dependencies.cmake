# Every third-party library comes from Debian (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(CURL REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavfilter libswresample libavutil)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
# The library's search texts, kept on disk between launches.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)

# Debian's python3-torch ships the TorchScript generator side; libtorch-dev the C++ side.
find_package(Torch REQUIRED)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core DBus Gui Svg Widgets)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
# Global hot keys: XKB's detectable auto-repeat, key names in the current layout.
pkg_check_modules(XKB REQUIRED IMPORTED_TARGET xcb-xkb xkbcommon-x11 xkbcommon)
# Paste: synthetic Ctrl+V through XTest.
pkg_check_modules(XTEST REQUIRED IMPORTED_TARGET xcb-xtest)

# Debian's own interpreter: it is the one that has python3-torch, whatever comes first on PATH.
set(TOVIK_PYTHON /usr/bin/python3 CACHE FILEPATH "Interpreter with python3-torch for the test-model generator")

# Compact Language Detector 2 (libcld2-dev) has no CMake or pkg-config file of its own.
find_path(CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
find_library(CLD2_LIBRARY cld2 REQUIRED)
add_library(CLD2::cld2 UNKNOWN IMPORTED)
set_target_properties(CLD2::cld2 PROPERTIES IMPORTED_LOCATION ${CLD2_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CLD2_INCLUDE_DIR})
