# Read by ctest in a sanitizer build before it starts the tests: every test
# process (and what it starts) inherits these options. A report fails the test.
set(ENV{ASAN_OPTIONS} "detect_leaks=1")
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/undefined.supp")
set(ENV{LSAN_OPTIONS} "suppressions=${CMAKE_CURRENT_LIST_DIR}/leaks.supp:print_suppressions=0")
set(ENV{TSAN_OPTIONS} "halt_on_error=1:second_deadlock_stack=1")
