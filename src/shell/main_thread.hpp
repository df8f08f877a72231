#pragma once
// Hand-over of work to the main (GTK) thread, and the check that a function
// meant for it runs there.
#include <functional>
#include <source_location>

namespace qv::shell {

// Main thread only, once, before any hand-over: makes the calling thread the
// one that owns the default main context for the life of the process.
void claim_main_thread();

// any thread
bool on_main_thread();
// any thread
bool main_thread_claimed();

// any thread: on the main thread `job` runs now, elsewhere it is queued to the
// main loop; a job dropped unrun is freed there.
void run_on_main(std::function<void()> job);

// any thread: always queued, runs on a later turn of the main loop
void post_to_main(std::function<void()> job);

// any thread: reports the function at `at` as called on the wrong thread, and aborts
[[noreturn]] void wrong_thread(const char* expected, std::source_location at);

// At the top of a main-thread-only function. Debug and test builds abort when
// it is called on another thread once the main thread is claimed (a process
// without a shell, such as a command-line tool, never claims it); other
// builds check nothing.
inline void expect_main_thread(std::source_location at = std::source_location::current()) {
#ifdef QV_THREAD_CHECKS
  if (main_thread_claimed() && !on_main_thread()) wrong_thread("the main thread", at);
#else
  (void)at;
#endif
}

// At the top of a function that waits and so must never block the main
// thread; checked like expect_main_thread.
inline void expect_off_main_thread(std::source_location at = std::source_location::current()) {
#ifdef QV_THREAD_CHECKS
  if (on_main_thread()) wrong_thread("a thread other than the main thread", at);
#else
  (void)at;
#endif
}

}  // namespace qv::shell
