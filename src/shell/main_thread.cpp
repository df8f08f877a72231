/*
 * Records one thread as the owner of GLib's default main context and moves jobs onto it.
 * claim_main_thread must run first: run_on_main aborts until then, while post_to_main needs no
 * claim. Each job is copied to the heap as a std::function. run_job runs it once, and free_job
 * deletes it whether it ran or not.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qv::shell {

namespace {

// Set only by claim_main_thread, and only after main_id is written. A reader that sees true may
// read main_id without a lock.
std::atomic<bool> claimed{false};
std::thread::id main_id;

gboolean run_job(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void claim_main_thread() {
  static std::once_flag once;
  // call_once makes every later claim, from any thread, return without changing the owner.
  std::call_once(once, [] {
    main_id = std::this_thread::get_id();
    // Held for good: otherwise g_main_context_invoke_full on a worker could
    // acquire the idle context and run GTK work on that worker.
    if (!g_main_context_acquire(g_main_context_default())) {
      std::fputs("главный цикл занят другим потоком\n", stderr);
      std::abort();
    }
    // Published last, so that whoever sees it claimed also sees its id.
    claimed.store(true);
  });
}

bool on_main_thread() { return claimed.load() && std::this_thread::get_id() == main_id; }

bool main_thread_claimed() { return claimed.load(); }

void wrong_thread(const char* expected, std::source_location at) {
  std::fprintf(stderr, "%s:%u: %s must run on %s\n", at.file_name(), static_cast<unsigned>(at.line()),
               at.function_name(), expected);
  std::abort();
}

void run_on_main(std::function<void()> job) {
  if (!claimed.load()) {
    std::fputs("передача в главный поток до его запуска\n", stderr);
    std::abort();
  }
  // On the thread that holds the context, GLib calls run_job at once. From any other thread it
  // adds a source at default priority, and free_job runs after the job or when the source is
  // dropped.
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_job,
                             new std::function<void()>(std::move(job)), free_job);
}

void post_to_main(std::function<void()> job) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_job, new std::function<void()>(std::move(job)), free_job);
  g_source_attach(source, g_main_context_default());
  // The attached context keeps its own reference, so the source lives until run_job returns
  // G_SOURCE_REMOVE.
  g_source_unref(source);
}

}  // namespace qv::shell
