# The X11 backend's libraries: xcb with the extensions the parts use,
# xcb-util, libspng for icons, TurboJPEG and xxHash for capture, and
# libsystemd for logind.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CORVANE_X11 REQUIRED IMPORTED_TARGET
  xcb xcb-shm xcb-xtest xcb-composite xcb-damage xcb-randr xcb-xfixes
  xcb-ewmh xcb-icccm xcb-keysyms xcb-util spng libturbojpeg libxxhash libsystemd)
target_link_libraries(corvane_platform PRIVATE PkgConfig::CORVANE_X11)
