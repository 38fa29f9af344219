#include "window_program.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <string_view>
#include <thread>

#include "app/assembly.hpp"
#include "automation.hpp"
#include "core/context.hpp"
#include "core/embedded_files.hpp"
#include "shell/app_window.hpp"
#include "shell/clipboard.hpp"

namespace ormelvik::assets {
EmbeddedTree PageAssets();  // the page, from cmake/page.cmake
EmbeddedTree AppIcon();     // "icon.png", rendered from app/icon.svg
}  // namespace ormelvik::assets

namespace ormelvik::app {

namespace {

constexpr const char* kProductName = "ormel.vik";
constexpr int kWindowWidth = 400;
constexpr int kWindowHeight = 700;
// How long a closing window waits for the desktop's clipboard manager to
// take the clipboard; it answers within milliseconds when it is there.
constexpr auto kClipboardHandOver = std::chrono::seconds(2);

// Runs once, on a thread of its own, while the page loads: the saved state
// and the update check both wait on disk, the keyring or the network, and
// the window must stay responsive meanwhile. `restored` is kept as soon as
// the saved state is in place (see RunWindowProgram).
void StartUp(const Program& p, const ShellContext& shell, std::promise<void>& restored) {
  (void)RestoreSavedState(p, shell.ctx);
  restored.set_value();
  OfferUpdate(p);
}

// Ends the process without running exit handlers or static destructors: a
// sign-in or an upload may still have threads asleep on condition
// variables, and glibc's exit would wait on them for ever.
[[noreturn]] void EndNow() {
  std::cout.flush();
  std::fflush(stdout);
  _exit(0);
}

}  // namespace

void RunWindowProgram(const Settings& settings, const ExtraBindings& extra) {
  const shell::AutomationHook automation = ChooseAutomation();
  shell::InitToolkit(kProductName);

  // The window comes first, unshown and without its page, so that every
  // object that reaches it gets its handle when it is built and none has to
  // wait for it. It takes files the page posts whole into the registry that
  // the link creation reads, so that registry comes before both.
  auto uploads = std::make_shared<service::UploadService>();
  auto bridge = std::make_shared<BridgeDispatcher>();
  std::string_view icon;
  if (auto png = FindEmbedded(assets::AppIcon(), "icon.png")) icon = *png;
  shell::AppWindow window(shell::WindowSettings{kProductName, kWindowWidth, kWindowHeight, icon,
                                                assets::PageAssets(), uploads},
                          bridge, automation);
  const ShellContext shellContext{Context::Background(), window.ShellHandle()};

  auto program = std::make_shared<const Program>(
      Build(settings, Collaborators{.shell = shellContext, .uploads = uploads}));
  BindPage(*bridge, *program);
  if (extra) extra(*bridge, shellContext);
  // Page calls that arrive while start-up restores the saved state wait
  // until the configuration is loaded and the last sign-in restored, so
  // none sees a half-loaded configuration or session list, and the page's
  // first question for the user finds the restored one. The update check
  // (which may wait on the user) does not hold them.
  auto restored = std::make_shared<std::promise<void>>();
  std::shared_future<void> restoredDone = restored->get_future().share();
  bridge->SetGate([restoredDone] { restoredDone.wait(); });

  // Nothing is saved at exit (the configuration is written as it changes),
  // so closing the window ends the process as soon as the link the user
  // may not have pasted yet is with the desktop's clipboard.
  window.OnClosed([] {
    shell::HandOverClipboard(kClipboardHandOver, EndNow);
    EndNow();
  });
  window.Show();
  std::thread([program, shellContext, restored] { StartUp(*program, shellContext, *restored); }).detach();

  gtk_main();
  EndNow();
}

}  // namespace ormelvik::app
