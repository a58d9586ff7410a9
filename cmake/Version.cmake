# The product's version, from project(): `huemason --version`, the viewer's
# About box and the package all read it from here.
set(HM_VERSION ${PROJECT_VERSION})
configure_file(${CMAKE_SOURCE_DIR}/resources/version.h.in ${CMAKE_BINARY_DIR}/generated/hm_version.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
