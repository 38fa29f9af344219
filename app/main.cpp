// The program's entry: builds every object once, in a fixed order, hands
// each its collaborators, binds the page's objects, and runs the window.
// Nothing is rebuilt or freed while the program runs, and nothing runs at
// exit: closing the window ends the process at once, once the clipboard
// (the link the user may not have pasted yet) is with the desktop.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <thread>

#include "controller/auth_bindings.hpp"
#include "controller/link_bindings.hpp"
#include "controller/oauth2_controller.hpp"
#include "controller/session_bindings.hpp"
#include "controller/update_controller.hpp"
#include "controller/upload_bindings.hpp"
#include "controller/user_bindings.hpp"
#include "controller/user_config_bindings.hpp"
#include "controller/web_controller.hpp"
#include "core/bridge_dispatcher.hpp"
#include "core/context.hpp"
#include "core/embedded_files.hpp"
#include "core/shell.hpp"
#include "model/config.hpp"
#include "platform/keyring_secure_storage.hpp"
#include "service/auth_service.hpp"
#include "service/default_user_config.hpp"
#include "service/link_service.hpp"
#include "service/logger_service.hpp"
#include "service/oauth2_service.hpp"
#include "service/session_service.hpp"
#include "service/update_service.hpp"
#include "service/upload_service.hpp"
#include "service/user_config_service.hpp"
#include "service/user_service.hpp"
#include "service/web_service.hpp"
#include "shell/app_window.hpp"
#include "shell/clipboard.hpp"
#ifdef ORMELVIK_AUTOMATION
#include "shell/webdriver_automation.hpp"
#endif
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
// How long a closing window waits for the desktop's clipboard manager to
// take the clipboard; it answers within milliseconds when it is there.
constexpr auto kClipboardHandOver = std::chrono::seconds(2);
// The end-to-end build asks a loopback address that answers nothing, so its
// tests never reach the real download host.
#ifdef ORMELVIK_E2E_MANIFEST_URL
constexpr const char* kManifestURL = ORMELVIK_E2E_MANIFEST_URL;
#else
constexpr const char* kManifestURL = ORMELVIK_MANIFEST_URL;
#endif

// Every object of the program, each built once.
struct Program {
  std::shared_ptr<model::Config> config;
  std::shared_ptr<service::LoggerService> logger;
  std::shared_ptr<service::UserConfigService> userConfig;
  std::shared_ptr<service::SessionService> sessions;
  std::shared_ptr<service::WebService> web;
  std::shared_ptr<service::Oauth2Service> oauth2;
  std::shared_ptr<service::UploadService> upload;
  std::shared_ptr<service::UserService> user;
  std::shared_ptr<service::AuthService> auth;
  std::shared_ptr<service::LinkService> link;
  std::shared_ptr<service::UpdateService> update;
  std::shared_ptr<controller::UserConfigBindings> userConfigBindings;
  std::shared_ptr<controller::AuthBindings> authBindings;
  std::shared_ptr<controller::UploadBindings> uploadBindings;
  std::shared_ptr<controller::LinkBindings> linkBindings;
  std::shared_ptr<controller::UserBindings> userBindings;
  std::shared_ptr<controller::SessionBindings> sessionBindings;
  std::shared_ptr<controller::UpdateController> updateController;
  std::shared_ptr<controller::WebController> webController;
  std::shared_ptr<controller::OAuth2Controller> oauth2Controller;
#ifdef ORMELVIK_TEST_PROBES
  std::shared_ptr<testprobe::Probe> probe = std::make_shared<testprobe::Probe>();
#endif
};

Program Build() {
  Program p;
  // 1. The program's identity: the OS of the build, "0.4.1".
  p.config = model::NewConfig();
  // 2. The one logger.
  p.logger = service::LoggerService::NewLoggerService(3);
  // 3. The default remote (ORMELVIK_BASE_URL, its /oauth2/auth and
  //    /oauth2/token endpoints, ORMELVIK_CLIENT_ID, the base URL as
  //    audience) inside the defaults, with a present, empty session list;
  // 4. the user configuration store over those defaults.
  p.userConfig = std::make_shared<service::UserConfigService>(service::CompiledInUserConfig(), p.logger);
  // 5. The session registry, stored through step 4.
  p.sessions = std::make_shared<service::SessionService>(p.userConfig);
  // 6. The local sign-in server's router; it listens only during a sign-in.
  p.web = std::make_shared<service::WebService>(p.logger);
  // 7-9. The browser sign-in: its OAuth2 client configuration (the client
  //    identifier, no secret, the endpoints of the base URL, the redirect to
  //    the local server, the five scopes); it holds its token hand-off.
  p.oauth2 = std::make_shared<service::Oauth2Service>(
      service::Oauth2Service::BuiltInConfig(ORMELVIK_BASE_URL, ORMELVIK_CLIENT_ID), p.web, p.logger);
  // 10. The upload streams.
  p.upload = std::make_shared<service::UploadService>();
  // 11. The signed-in user, asked with the sign-in's client.
  p.user = std::make_shared<service::UserService>(p.oauth2, p.sessions, p.userConfig);
  // 12. Accounts: sign-in, restore, sign-out; the token in the keyring.
  p.auth = std::make_shared<service::AuthService>(std::make_shared<KeyringSecureStorage>(), p.sessions,
                                                  p.oauth2, p.user, p.userConfig, p.logger);
  // 13. Link creation, with the sign-in's client and the upload streams.
  p.link = std::make_shared<service::LinkService>(p.oauth2, p.upload, p.sessions, p.logger);
  // 14. The update check.
  p.update = std::make_shared<service::UpdateService>(kManifestURL, p.config->Version, "all",
                                                      p.config->Os);
  // 15-20. The bound objects...
  p.userConfigBindings = std::make_shared<controller::UserConfigBindings>(p.userConfig);
  p.authBindings = std::make_shared<controller::AuthBindings>(p.user, p.userConfig, p.auth);
  p.uploadBindings = std::make_shared<controller::UploadBindings>(p.upload);
  p.linkBindings = std::make_shared<controller::LinkBindings>(p.link);
  p.userBindings = std::make_shared<controller::UserBindings>(p.user, p.sessions, p.logger);
  p.sessionBindings = std::make_shared<controller::SessionBindings>(p.sessions);
  // 21. ...and the update check's controller.
  p.updateController = std::make_shared<controller::UpdateController>(p.update, p.logger);
  // 22-23. The result pages, served at "/".
  EmbeddedTree resultPages = assets::ResultPageAssets();
  if (resultPages.empty() || !FindEmbedded(resultPages, "success.html"))
    p.logger->Fatal("the compiled-in result pages are missing");
  p.webController = controller::NewWebController(*p.web, resultPages);
  // 24. The sign-in callback at "/callback".
  p.oauth2Controller = controller::NewOAuth2Controller(*p.web, p.oauth2);
  return p;
}

// The page's objects in their order: AuthBindings, UploadBindings,
// LinkBindings, UserBindings, SessionBindings, UserConfigBindings, Config.
void BindPage(BridgeDispatcher& bridge, const Program& p) {
  using namespace controller;
  bridge.Bind("controller.AuthBindings.Login", p.authBindings, &AuthBindings::Login);
  bridge.Bind("controller.AuthBindings.CancelLogin", p.authBindings, &AuthBindings::CancelLogin);
  bridge.Bind("controller.AuthBindings.Logout", p.authBindings, &AuthBindings::Logout);
  bridge.Bind("controller.UploadBindings.Init", p.uploadBindings, &UploadBindings::Init);
  bridge.Bind("controller.UploadBindings.WriteFileChunk", p.uploadBindings,
              &UploadBindings::WriteFileChunk);
  bridge.Bind("controller.UploadBindings.CloseFile", p.uploadBindings, &UploadBindings::CloseFile);
  bridge.Bind("controller.LinkBindings.LinkCreate", p.linkBindings, &LinkBindings::LinkCreate);
  bridge.Bind("controller.LinkBindings.Cancel", p.linkBindings, &LinkBindings::Cancel);
  bridge.Bind("controller.UserBindings.UserGet", p.userBindings, &UserBindings::UserGet);
  bridge.Bind("controller.UserBindings.UserOpenDashboard", p.userBindings,
              &UserBindings::UserOpenDashboard);
  bridge.Bind("controller.SessionBindings.SessionList", p.sessionBindings,
              &SessionBindings::SessionList);
  bridge.Bind("controller.UserConfigBindings.UserConfigGet", p.userConfigBindings,
              &UserConfigBindings::UserConfigGet);
  bridge.Bind("controller.UserConfigBindings.UserConfigSet", p.userConfigBindings,
              &UserConfigBindings::UserConfigSet);
  bridge.Bind("model.Config.GetOS", p.config, &model::Config::GetOS);
  bridge.Bind("model.Config.GetVersion", p.config, &model::Config::GetVersion);
#ifdef ORMELVIK_TEST_PROBES
  p.probe->BindTo(bridge);
#endif
}

// Runs once, on a thread of its own, once the window exists. `restored` is
// kept when the saved state is in place (see main).
void StartUp(const Program& p, const ShellContext& sc, std::promise<void>& restored) {
  // 1. The shell context into every bound object and UpdateController.
  p.authBindings->SetContext(sc);
  p.uploadBindings->SetContext(sc);
  p.linkBindings->SetContext(sc);
  p.userBindings->SetContext(sc);
  p.userConfigBindings->SetContext(sc);
  p.sessionBindings->SetContext(sc);
  p.updateController->SetContext(sc);
#ifdef ORMELVIK_TEST_PROBES
  p.probe->SetContext(sc);
#endif
  // 2. The configuration file; when it is missing or unreadable the
  //    defaults apply, so neither result nor error is used.
  (void)p.userConfig->LoadConfig();
  // 3. The last sign-in, restored from the keyring (the session list is
  //    loaded first); when nothing can be restored the program starts
  //    signed out, so its error is not used.
  (void)p.auth->Init(sc.ctx);
  restored.set_value();
  // 4. The update check, which may wait for the user's answer.
  if (auto checked = p.updateController->CheckForUpdates(); !checked) p.logger->Error(checked.error());
}

// WebKitWebDriver may drive only builds made for the tests that need it
// (ORMELVIK_AUTOMATION): driven, the page runs any script and every bound
// method answers. Other builds do not even leave WebKit the variables that
// ask for it, which would start its remote inspector server. Call first,
// before any thread starts.
shell::AutomationHook Automation() {
#ifdef ORMELVIK_AUTOMATION
  return shell::LaunchedByWebDriver() ? &shell::AcceptWebDriver : nullptr;
#else
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  return nullptr;
#endif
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

int main() {
  const shell::AutomationHook automation = Automation();
  auto program = std::make_shared<const Program>(Build());

  auto bridge = std::make_shared<BridgeDispatcher>();
  BindPage(*bridge, *program);
  // Page calls that arrive while start-up restores the saved state wait
  // until the configuration is loaded and the last sign-in restored, so
  // none sees a half-loaded configuration or session list, and the page's
  // first question for the user finds the restored one. The update check
  // (which may wait on the user) does not hold them.
  auto restored = std::make_shared<std::promise<void>>();
  std::shared_future<void> restoredDone = restored->get_future().share();
  bridge->SetGate([restoredDone] { restoredDone.wait(); });

  shell::InitToolkit(kProductName);
  std::string_view icon;
  if (auto png = FindEmbedded(assets::AppIcon(), "icon.png")) icon = *png;
  shell::AppWindow window(
      shell::WindowSettings{kProductName, 400, 700, icon, assets::PageAssets(), program->upload}, bridge,
      automation);
  window.OnClosed([] {
    shell::HandOverClipboard(kClipboardHandOver, EndNow);
    EndNow();
  });
  window.Show();

  ShellContext shellContext{Context::Background(), window.ShellHandle()};
  std::thread([program, shellContext, restored] { StartUp(*program, shellContext, *restored); }).detach();

  gtk_main();
  EndNow();
}
