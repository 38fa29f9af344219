#include "window_program.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "assembly/assembly.hpp"
#include "automation.hpp"
#include "core/bridge/call_pool.hpp"
#include "core/context.hpp"
#include "core/embedded_files.hpp"
#include "platform/no_real_time.hpp"
#include "shell/app_window.hpp"
#include "shell/clipboard/clipboard.hpp"

namespace ormelvik::assets {
EmbeddedTree PageAssets();  // the page, from cmake/page.cmake
EmbeddedTree AppIcon();     // "icon.png", rendered from app/icon.svg
}  // namespace ormelvik::assets

namespace ormelvik::app {

namespace {

constexpr const char* kProductName = "ormel.vik";
// The desktop entry's id (cmake/app.cmake): one program per user session
// goes by it on the session bus.
constexpr const char* kAppId = ORMELVIK_APP_ID;
constexpr int kWindowWidth = 400;
constexpr int kWindowHeight = 700;
// How long a closing window waits for the desktop's clipboard manager to
// take the clipboard; it answers within milliseconds when it is there.
constexpr auto kClipboardHandOver = std::chrono::seconds(2);

// Runs once, on a thread of its own, while the page loads: the saved state
// and the update check both wait on disk, the keyring or the network, and
// the window must stay responsive meanwhile. `restored` is kept as soon as
// the saved state is in place (see OpenWindow).
void StartUp(const Program& p, const ShellContext& shell, std::promise<void>& restored) {
  (void)RestoreSavedState(p, shell.ctx);
  restored.set_value();
  OfferUpdate(p);
}

// What the first launch builds, kept for the launches that follow it.
struct Running {
  Running(const Settings& settings, const ExtraBindings& extra, shell::AutomationHook automation)
      : settings(settings), extra(extra), automation(automation) {}

  const Settings& settings;
  const ExtraBindings& extra;
  shell::AutomationHook automation;
  GtkApplication* app = nullptr;
  // What every object of the program waits under: it ends when the window
  // closes, and with it each sign-in, link creation and page call.
  std::pair<ContextPtr, CancelFunc> life = Context::WithCancel(Context::Background());
  std::shared_ptr<CallPool> calls = std::make_shared<CallPool>();
  std::thread startUp;
  std::unique_ptr<shell::AppWindow> window;
  // Every object, for the life of the program: the callback server's
  // routes, for one, hold their controllers only weakly.
  std::shared_ptr<const Program> program;
};

// The window closed: what runs gives up (the program's context ends, a
// keyring call gives up as when the user skips it, a chunk write whose link
// creation never came finds its stream closed), no page call starts any
// more, the link the user may not have pasted yet goes to the desktop's
// clipboard manager, and the main loop ends. Nothing is saved here: the
// configuration is written as it changes.
void EndProgram(Running& running, service::UploadService& uploads) {
  running.life.second();
  if (running.program) running.program->auth->GoOnWithoutKeyring();
  uploads.Init({});
  running.calls->Close();
  shell::HandOverClipboard(kClipboardHandOver);
  g_application_quit(G_APPLICATION(running.app));
}

// Waits for every thread the program started once its main loop has ended,
// running the main context meanwhile: a call's answer, or a dialog that
// finds the window gone, still passes through it on the way out.
void JoinThreads(Running& running) {
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    running.calls->Join();
    if (running.startUp.joinable()) running.startUp.join();
    joined.store(true);
    g_main_context_wakeup(nullptr);
  });
  while (!joined.load()) g_main_context_iteration(nullptr, TRUE);
  joiner.join();
}

void OpenWindow(Running& running, GtkApplication* app) {
  // The window comes first, unshown and without its page, so that every
  // object that reaches it gets its handle when it is built and none has to
  // wait for it. It takes files the page posts whole into the registry that
  // the link creation reads, so that registry comes before both.
  auto uploads = std::make_shared<service::UploadService>();
  auto bridge = std::make_shared<BridgeDispatcher>();
  std::string_view icon;
  if (auto png = FindEmbedded(assets::AppIcon(), "icon.png")) icon = *png;
  running.window = std::make_unique<shell::AppWindow>(
      shell::WindowSettings{kProductName, kWindowWidth, kWindowHeight, icon, assets::PageAssets(), uploads,
                            running.calls},
      bridge, running.automation);
  shell::AppWindow& window = *running.window;
  gtk_window_set_application(window.Window(), app);
  const ShellContext shellContext{running.life.first, window.ShellHandle()};

  auto program = std::make_shared<const Program>(
      Build(running.settings, Collaborators{.shell = shellContext, .uploads = uploads}));
  running.program = program;
  BindPage(*bridge, *program);
  if (running.extra) running.extra(*bridge, shellContext);
  // Page calls that arrive while start-up restores the saved state wait
  // until the configuration is loaded and the last sign-in restored, so
  // none sees a half-loaded configuration or session list, and the page's
  // first question for the user finds the restored one. The update check
  // (which may wait on the user) does not hold them.
  auto restored = std::make_shared<std::promise<void>>();
  std::shared_future<void> restoredDone = restored->get_future().share();
  // The restore may wait on a locked keyring: the page asks about it, and
  // may give it up, meanwhile.
  bridge->SetGate([restoredDone] { restoredDone.wait(); },
                  {"controller.AuthBindings.KeyringStatus", "controller.AuthBindings.KeyringSkip"});

  window.OnClosed([&running, uploads] { EndProgram(running, *uploads); });
  window.Show();
  running.startUp =
      std::thread([program, shellContext, restored] { StartUp(*program, shellContext, *restored); });
}

// The files a launch names, as the launching process saw them (relative to
// its folder, or as file: addresses); what is not a local file that exists
// is left out. The program has no options: every argument names a file.
std::vector<std::string> FilesOf(GApplicationCommandLine* line) {
  int count = 0;
  g_auto(GStrv) args = g_application_command_line_get_arguments(line, &count);
  std::vector<std::string> paths;
  for (int i = 1; i < count; ++i) {
    g_autoptr(GFile) file = g_application_command_line_create_file_for_arg(line, args[i]);
    g_autofree gchar* path = g_file_get_path(file);
    if (path && g_file_test(path, G_FILE_TEST_EXISTS)) paths.emplace_back(path);
  }
  return paths;
}

// Every launch in the user's session, the first one and each later one,
// which hands its command line and environment over to the first and ends
// with the status returned here.
int OnCommandLine(GApplication* app, GApplicationCommandLine* line, gpointer data) {
  auto& running = *static_cast<Running*>(data);
  std::vector<std::string> files = FilesOf(line);
  if (!running.window) {
    OpenWindow(running, GTK_APPLICATION(app));
  } else {
    // What the launcher (a desktop shell, a file manager, a terminal that
    // has one) gave the launch so that its window may take the focus.
    const gchar* token = g_application_command_line_getenv(line, "XDG_ACTIVATION_TOKEN");
    if (!token) token = g_application_command_line_getenv(line, "DESKTOP_STARTUP_ID");
    running.window->Present(token ? token : "");
  }
  running.window->DropFiles(std::move(files));
  return 0;
}

}  // namespace

int RunWindowProgram(const Settings& settings, const ExtraBindings& extra, int argc, char** argv) {
  // First, while this is the only thread: every thread after it inherits.
  if (auto kept = KeepOffRealTime(); !kept)
    g_warning("threads may be made real-time: %s", kept.error().Text().c_str());
  Running running(settings, extra, ChooseAutomation());
  shell::NameProgram(kAppId, kProductName);
  // Without a session bus the program runs alone, as if it were the first.
  GtkApplication* app = gtk_application_new(
      kAppId, GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT));
  running.app = app;
  // After GTK's own start, which names the window class after the program.
  g_signal_connect_after(app, "startup",
                         G_CALLBACK(+[](GApplication*, gpointer) { shell::NameWindowClass(kAppId); }),
                         nullptr);
  g_signal_connect(app, "command-line", G_CALLBACK(OnCommandLine), &running);
  // Returns at once in a later launch, with the first one's answer; in the
  // first one once the window has closed (EndProgram).
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  JoinThreads(running);
  running.window.reset();
  g_object_unref(app);
  return status;
}

}  // namespace ormelvik::app
