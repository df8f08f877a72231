#pragma once
// Hand-over of work to the main (GTK) thread.
#include <functional>

namespace qv::shell {

// Main thread only, once, before any hand-over: makes the calling thread the
// one that owns the default main context for the life of the process.
void claim_main_thread();

// any thread
bool on_main_thread();

// any thread: on the main thread `job` runs now, elsewhere it is queued to the
// main loop; a job dropped unrun is freed there.
void run_on_main(std::function<void()> job);

// any thread: always queued, runs on a later turn of the main loop
void post_to_main(std::function<void()> job);

}  // namespace qv::shell
