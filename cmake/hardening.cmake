# Release binaries as a distribution builds them: hardened, and free of the folders they were built
# in, so that two builds of one commit give the same bytes.
include(CheckCXXCompilerFlag)

option(VELMORA_HARDEN "Hardened binaries: fortified libc calls, stack protector and clash protection, \
control-flow protection, PIE, read-only relocations bound at start" OFF)
option(VELMORA_REPRODUCIBLE "Keep the source and build folders out of the binaries" OFF)

if(VELMORA_HARDEN)
  include(CheckPIESupported)
  check_pie_supported(OUTPUT_VARIABLE _pie_output LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "VELMORA_HARDEN: the linker makes no position-independent executables: ${_pie_output}")
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  # Fortification needs the optimiser; a debug build would only get the headers' warning.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong)
  # The last two depend on the target: x86 has -fcf-protection, arm64 branch protection.
  foreach(_flag -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
    string(MAKE_C_IDENTIFIER "VELMORA_HAS${_flag}" _var)
    check_cxx_compiler_flag(${_flag} ${_var})
    if(${_var})
      add_compile_options(${_flag})
    endif()
  endforeach()
  # The linker marks a program as built for indirect branch tracking and shadow stacks only when
  # every object it links says so. Ours do; Debian 12's C start files (crti.o, crtn.o, Scrt1.o)
  # say nothing, though their few lines only call and return in pairs. The package check keeps
  # every object of ours to the flag, so the mark is asked for outright.
  if(VELMORA_HAS_fcf_protection AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_link_options(LINKER:-z,ibt LINKER:-z,shstk)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

if(VELMORA_REPRODUCIBLE)
  # Sources are named from the source folder, and the build folder is "build" whatever its name,
  # also as the compiler's working folder in the debugging information (no slash at the end, so
  # that this one matches as well). The last matching map wins: the build folder, often inside
  # the sources, comes second.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=./build)
endif()
