/*
 * Assembles and runs the application. The command registry and run time come first, and the
 * context is built on a separate large-stack thread. The shell builder then gets the plug-ins,
 * dispatcher, setup hook and run-event handler before build, and afterwards the run time and
 * launch arguments become managed states. Application's destructor drains the run time while
 * pumping the GLib main loop; run avoids that by calling _Exit after flushing output.
 */
#include "app/run.hpp"

#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/command_setup.hpp"
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "app/tray/actions.hpp"
#include "app/tray/commands.hpp"
#include "app/tray/plugin.hpp"
#include "commands/app/exit_gate.hpp"
#include "commands/app/tray_launch.hpp"
#include "notification_cards/plugin.hpp"
#include "shell/bus/autostart.hpp"
#include "shell/bus/dialog.hpp"
#include "shell/bus/notifications.hpp"
#include "shell/bus/opener.hpp"
#include "shell/bus/os_info.hpp"
#include "shell/bus/single_instance.hpp"

namespace qv::app {

namespace {

// pthread entry point: fills the AppContext that build_context_on_own_thread passes in; the joiner
// ignores the return value.
void* build_app_context_shim(void* out) {
  *static_cast<context::AppContext*>(out) = context::build_app_context();
  return nullptr;
}

}  // namespace

Application::~Application() {
  if (!runtime_) return;
  // Tasks may be waiting for the main thread (window queries), so it keeps
  // turning while the run time drains.
  std::atomic<bool> drained{false};
  // shutdown blocks until tasks finish, so it runs on another thread while this one keeps
  // iterating the default main context.
  std::thread stopper([&] {
    runtime_->shutdown();
    drained = true;
    // Wakes a blocked g_main_context_iteration so the loop re-checks drained and stops.
    g_main_context_wakeup(g_main_context_default());
  });
  while (!drained) g_main_context_iteration(nullptr, TRUE);
  stopper.join();
}

context::AppContext build_context_on_own_thread() {
  context::AppContext result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (int err = pthread_create(&thread, &attr, build_app_context_shim, &result); err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    std::abort();
  }
  pthread_attr_destroy(&attr);
  // Joined at once: the thread exists only for its larger stack, and result is read after it ends.
  pthread_join(thread, nullptr);
  return result;
}

std::expected<Application, std::string> build_application(RunOptions options) {
  auto registry = std::make_shared<CommandRegistry>();
  register_application_commands(*registry);
  register_tray_commands(*registry);
  // Test hooks add commands after the application's own, and grants once the context exists.
  if (options.extra_commands) options.extra_commands(*registry);
  auto runtime = std::make_shared<Runtime>();

  auto context = build_context_on_own_thread();
  if (options.extra_grants) options.extra_grants(context.permissions);
  shell::Builder builder(std::move(context));
  // Plug-ins in their order.
  if (options.plugins) {
    builder.plugin(std::make_unique<shell::bus::SingleInstancePlugin>(single_instance_callback));
    builder.plugin(std::make_unique<shell::bus::AutostartPlugin>(std::vector<std::string>{"--minimized"}));
    builder.plugin(std::make_unique<shell::bus::NotificationPlugin>());
    builder.plugin(std::make_unique<notification_cards::VdsNotifications>(
        notification_cards::Options{"notification-cards.html", "Quorvel", "vek-notifications"}, runtime));
    builder.plugin(std::make_unique<TrayPlugin>());
    builder.plugin(std::make_unique<shell::bus::OsInfoPlugin>());
    builder.plugin(std::make_unique<shell::bus::DialogPlugin>());
    builder.plugin(std::make_unique<shell::bus::OpenerPlugin>(runtime));
  }
  builder.invoke_handler(make_dispatcher(registry, runtime));
  builder.setup(
      [runtime, delay = options.watchdog_delay](shell::AppHandle& app) { return setup(app, *runtime, delay); });
  builder.on_run_event(on_run_event);
  if (options.assets) builder.assets(*options.assets, options.script_hashes);

  // A failed build returns its text before any state is managed.
  auto app = builder.build();
  if (!app) return std::unexpected(app.error());
  // Window handlers hand waiting work to the run time.
  (*app)->states().manage(runtime);
  (*app)->states().manage(std::make_shared<LaunchArguments>(LaunchArguments{std::move(options.args)}));
  // The destructor body drains this run time before either shared pointer is released.
  return Application(std::move(runtime), std::move(*app));
}

int run(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  auto application = build_application(std::move(options));
  if (!application) {
    std::fprintf(stderr, "Quorvel не удалось запустить: %s\n", application.error().c_str());
    return 1;
  }
  int code = application->app().run();
  // _Exit skips stdio flushing and destructors, so both streams are flushed by hand and
  // Application's drain never runs.
  std::fflush(stdout);
  std::fflush(stderr);
  // Tasks may still be blocked on the network; the end does not wait for them.
  std::_Exit(code);
}

}  // namespace qv::app
