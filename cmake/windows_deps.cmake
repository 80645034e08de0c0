# Windows (cross) build: the libraries that Linux finds through its system
# packages come from the prefixes that scripts/windows/deps.sh builds
# (NOLU_WINDOWS_PREFIXES, searched through the toolchain's find root). The
# targets carry the same names as on Linux so the module groups link alike.

find_package(nlohmann_json 3.10 QUIET CONFIG)
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(NOLU_NLOHMANN_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${NOLU_NLOHMANN_INCLUDE_DIR})
endif()

# ICU is static: its case functions carry their own tables, so no ICU DLL
# ships, and an empty data library stands in for ICU's 30 MB data package.
# Only ICU's common library is built (scripts/windows/deps.sh); nothing here
# calls into i18n, so ICU::i18n is a name for the common library.
find_path(NOLU_ICU_INCLUDE_DIR unicode/uchar.h REQUIRED)
find_library(NOLU_ICU_UC_LIBRARY NAMES sicuuc icuuc REQUIRED)
find_library(NOLU_ICU_DATA_LIB NAMES icustubdata sicudt icudt REQUIRED)
add_library(ICU::data STATIC IMPORTED)
set_target_properties(ICU::data PROPERTIES IMPORTED_LOCATION ${NOLU_ICU_DATA_LIB})
add_library(ICU::uc STATIC IMPORTED)
set_target_properties(ICU::uc PROPERTIES
  IMPORTED_LOCATION ${NOLU_ICU_UC_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${NOLU_ICU_INCLUDE_DIR}
  INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION
  INTERFACE_LINK_LIBRARIES "ICU::data;advapi32")
add_library(ICU::i18n INTERFACE IMPORTED)
set_target_properties(ICU::i18n PROPERTIES INTERFACE_LINK_LIBRARIES ICU::uc)

# libzip is static as well; zlib from Debian's mingw package, linked
# statically so the portable folder needs no zlib DLL.
find_path(NOLU_LIBZIP_INCLUDE_DIR zip.h)
find_library(NOLU_LIBZIP_LIBRARY NAMES libzip.a zip)
find_library(NOLU_ZLIB_LIBRARY NAMES libz.a z)
if(NOLU_LIBZIP_INCLUDE_DIR AND NOLU_LIBZIP_LIBRARY AND NOLU_ZLIB_LIBRARY)
  add_library(PkgConfig::LIBZIP STATIC IMPORTED)
  set_target_properties(PkgConfig::LIBZIP PROPERTIES
    IMPORTED_LOCATION ${NOLU_LIBZIP_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${NOLU_LIBZIP_INCLUDE_DIR}
    INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC
    INTERFACE_LINK_LIBRARIES "${NOLU_ZLIB_LIBRARY};bcrypt;advapi32")
elseif(NOT NOLU_CORE_ONLY)
  message(FATAL_ERROR "libzip for Windows not found in NOLU_WINDOWS_PREFIXES")
endif()
