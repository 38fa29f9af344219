// The program's entry: builds every object once, in a fixed order, hands
// each its collaborators, binds the page's objects, and runs the window.
// Nothing is rebuilt or freed while the program runs, and nothing runs at
// exit: closing the window ends the process at once.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <thread>

#include "core/bridge_dispatcher.hpp"
#include "core/context.hpp"
#include "core/embedded_files.hpp"
#include "core/shell.hpp"
#include "controller/session_bindings.hpp"
#include "controller/user_config_bindings.hpp"
#include "model/config.hpp"
#include "service/default_user_config.hpp"
#include "service/logger_service.hpp"
#include "service/session_service.hpp"
#include "service/user_config_service.hpp"
#include "shell/app_window.hpp"
#ifdef ORMELVIK_TEST_PROBES
#include "test_probe.hpp"
#endif

namespace ormelvik::assets {
EmbeddedTree PageAssets();  // the page, from cmake/page.cmake
EmbeddedTree AppIcon();     // "icon.png", rendered from app/icon.svg
}  // namespace ormelvik::assets

namespace {

using namespace ormelvik;

constexpr const char* kProductName = "ormel.vik";

// Ends the process without running exit handlers or static destructors: a
// sign-in or an upload may still have threads asleep on condition
// variables, and glibc's exit would wait on them for ever.
[[noreturn]] void EndNow() {
  std::cout.flush();
  std::fflush(stdout);
  _exit(0);
}

}  // namespace

int main() {
  // --- Objects, in the order they are built ---------------------------
  // 1. The program's identity.
  auto config = model::NewConfig();
  // 2. The one logger.
  auto logger = service::LoggerService::NewLoggerService(3);
  // 3. The default remote (ORMELVIK_BASE_URL, its /oauth2/auth and
  //    /oauth2/token endpoints, ORMELVIK_CLIENT_ID, the base URL as
  //    audience) inside the defaults, with a present, empty session list.
  // 4. The user configuration store over those defaults.
  auto user_config = std::make_shared<service::UserConfigService>(
      service::CompiledInUserConfig(), logger);
  // 5. The session registry, stored through step 4.
  auto sessions = std::make_shared<service::SessionService>(user_config);
  // 6. router + WebService   7. token hand-off   8. OAuth2 client configuration
  // 9. Oauth2Service   10. UploadService   11. UserService
  // 12. AuthService (KeyringSecureStorage)   13. LinkService
  // 14. UpdateService (ORMELVIK_MANIFEST_URL, "0.4.1", "all", the OS name)
  // (each joins here as it lands)
  // 15. Bound objects, then UpdateController (21).
  auto user_config_bindings = std::make_shared<controller::UserConfigBindings>(user_config);
  // 16. AuthBindings   17. UploadBindings   18. LinkBindings   19. UserBindings
  // 20.
  auto session_bindings = std::make_shared<controller::SessionBindings>(sessions);
  // 21. UpdateController
  // 22-24. result pages, WebController at "/", OAuth2Controller at "/callback"

  // --- The page's objects, in the order they are bound ------------------
  auto bridge = std::make_shared<BridgeDispatcher>();
  // AuthBindings, UploadBindings, LinkBindings, UserBindings join here, in
  // that order, before SessionBindings.
  bridge->Bind("controller.SessionBindings.SessionList", session_bindings,
               &controller::SessionBindings::SessionList);
  bridge->Bind("controller.UserConfigBindings.UserConfigGet", user_config_bindings,
               &controller::UserConfigBindings::UserConfigGet);
  bridge->Bind("controller.UserConfigBindings.UserConfigSet", user_config_bindings,
               &controller::UserConfigBindings::UserConfigSet);
  bridge->Bind("model.Config.GetOS", config, &model::Config::GetOS);
  bridge->Bind("model.Config.GetVersion", config, &model::Config::GetVersion);
#ifdef ORMELVIK_TEST_PROBES
  auto probe = std::make_shared<testprobe::Probe>();
  probe->BindTo(*bridge);
#endif

  // Page calls that arrive while start-up restores the saved state wait
  // until the configuration is loaded and the last sign-in restored, so
  // none sees a half-loaded configuration or session list, and the page's
  // first question for the user finds the restored one. The update check
  // (which may wait on the user) does not hold them.
  auto restored = std::make_shared<std::promise<void>>();
  std::shared_future<void> restored_done = restored->get_future().share();
  bridge->SetGate([restored_done] { restored_done.wait(); });

  // --- The window --------------------------------------------------------
  shell::InitToolkit(kProductName);
  std::string_view icon;
  if (auto png = FindEmbedded(assets::AppIcon(), "icon.png")) icon = *png;
  shell::AppWindow window(
      shell::WindowSettings{kProductName, 400, 700, icon, assets::PageAssets()}, bridge);
  window.OnClosed(EndNow);
  window.Show();

  // --- Start-up hook: once, on a thread of its own, now that the window
  // exists (the page loads meanwhile) ---------------------------------------
  ShellContext shell_context{Context::Background(), window.ShellHandle()};
  std::thread([shell_context, restored, logger, user_config, sessions, user_config_bindings,
               session_bindings
#ifdef ORMELVIK_TEST_PROBES
               , probe
#endif
  ] {
    // 1. The shell context into every bound object and UpdateController.
    user_config_bindings->SetContext(shell_context);
    session_bindings->SetContext(shell_context);
#ifdef ORMELVIK_TEST_PROBES
    probe->SetContext(shell_context);
#endif
    // 2. The configuration file; when it is missing or unreadable the
    //    defaults apply, so neither result nor error is used.
    (void)user_config->LoadConfig();
    // 3. AuthService.Init(shell context) restores the last sign-in; its first
    //    step loads the session list, done here until AuthService joins.
    sessions->Load(shell_context.ctx);
    restored->set_value();
    // 4. UpdateController.CheckForUpdates; its error logged once:
    //    logger->Error(err);
    (void)logger;
  }).detach();

  gtk_main();
  EndNow();
}
