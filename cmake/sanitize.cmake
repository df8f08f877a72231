# Sanitizer builds (QUORVEL_SANITIZE) and the fuzz build (QUORVEL_FUZZ) each live
# in a build directory of their own; scripts/sanitize.sh and scripts/fuzz.sh
# configure and run them.
if(QUORVEL_SANITIZE STREQUAL "address")
  set(qv_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(QUORVEL_SANITIZE STREQUAL "thread")
  set(qv_sanitize_flags -fsanitize=thread)
elseif(QUORVEL_SANITIZE)
  message(FATAL_ERROR "QUORVEL_SANITIZE: address or thread, not ${QUORVEL_SANITIZE}")
endif()
if(qv_sanitize_flags)
  # -O1 and line tables only: half the compile time of -O2 -g, and the reports
  # still name files and lines.
  add_compile_options(${qv_sanitize_flags} -O1 -g1)
  add_link_options(${qv_sanitize_flags})
  # The runtime options and suppressions reach every test through ctest's own
  # environment.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_SOURCE_DIR}/tests/sanitizers/environment.cmake)
endif()

if(QUORVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVEL_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++-16)")
  endif()
  # clang 16 announces an older concepts level than libstdc++ 12's <expected> asks for.
  add_compile_options(-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
