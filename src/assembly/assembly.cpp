#include "assembly/assembly.hpp"

#include "platform/keyring/keyring_secure_storage.hpp"
#include "service/config/default_user_config.hpp"

namespace ormelvik::app {

namespace {

// The program logs errors only: the page reports the rest to the user.
constexpr service::LoggerLevel kProgramLogLevel = 3;
// The update manifest is published for every architecture at once.
constexpr const char* kUpdateArch = "all";
// Its payload is true when the configuration file holds what the program
// holds, false when the last save failed.
constexpr const char* kConfigSavedEvent = "configSaved";

}  // namespace

Program Build(const Settings& settings, Collaborators with) {
  Program p;
  p.config = model::NewConfig(settings.version);
  p.logger = with.logger ? with.logger : service::LoggerService::NewLoggerService(kProgramLogLevel);
  // The compiled-in remote lies under whatever the user's file says, so a
  // first start, or a file that lost its remote, still knows where to sign in.
  p.userConfig = std::make_shared<service::UserConfigService>(
      service::DefaultUserConfig(settings.baseUrl, settings.clientId), p.logger, with.configFile);
  // A save that fails loses the account or setting at the next start; the
  // page says so until a save writes it all.
  if (auto shell = with.shell.shell)
    p.userConfig->OnSaved(
        [shell](bool saved) { shell->EmitEvent(kConfigSavedEvent, saved ? "true" : "false"); });
  p.sessions = std::make_shared<service::SessionService>(p.userConfig);
  p.web = std::make_shared<service::WebService>(p.logger);
  p.signedIn = std::make_shared<service::SignedInClient>();
  p.oauth2 = std::make_shared<service::Oauth2Service>(
      service::Oauth2Service::BuiltInConfig(settings.baseUrl, settings.clientId), p.web, p.signedIn,
      p.logger);
  p.upload = with.uploads ? with.uploads : std::make_shared<service::UploadService>();
  // Whoever is signed in is whoever the signed-in client speaks for.
  std::shared_ptr<HTTPClientProvider> clients = with.clients;
  if (!clients) clients = p.signedIn;
  p.user = std::make_shared<service::UserService>(clients, p.sessions, p.userConfig);
  std::shared_ptr<SecureStorageInterface> secrets = with.secrets;
  if (!secrets) secrets = std::make_shared<KeyringSecureStorage>();
  p.auth = std::make_shared<service::AuthService>(secrets, p.sessions, p.oauth2, p.signedIn, p.user,
                                                  p.userConfig, p.logger);
  p.link = std::make_shared<service::LinkService>(clients, p.upload, p.sessions, p.logger);
  p.update = std::make_shared<service::UpdateService>(settings.manifestUrl, p.config->Version, kUpdateArch,
                                                      p.config->Os);
  p.userConfigBindings = std::make_shared<controller::UserConfigBindings>(p.userConfig);
  p.authBindings = std::make_shared<controller::AuthBindings>(with.shell, p.auth);
  p.uploadBindings = std::make_shared<controller::UploadBindings>(p.upload);
  p.linkBindings = std::make_shared<controller::LinkBindings>(with.shell, p.link);
  p.userBindings = std::make_shared<controller::UserBindings>(with.shell, p.user, p.sessions, p.logger);
  p.sessionBindings = std::make_shared<controller::SessionBindings>(p.sessions);
  p.updateController = std::make_shared<controller::UpdateController>(with.shell, p.update, p.logger);
  // The browser lands on these pages after a sign-in; without them it would
  // show a bare 404 whatever the outcome, so a build that lost them stops.
  EmbeddedTree resultPages = assets::ResultPageAssets();
  if (resultPages.empty() || !FindEmbedded(resultPages, "success.html"))
    p.logger->Fatal("the compiled-in result pages are missing");
  p.webController = controller::NewWebController(*p.web, resultPages);
  p.oauth2Controller = controller::NewOAuth2Controller(*p.web, p.oauth2);
  return p;
}

// The paths the page calls, object by object: AuthBindings, UploadBindings,
// LinkBindings, UserBindings, SessionBindings, UserConfigBindings, Config.
void BindPage(BridgeDispatcher& bridge, const Program& p) {
  using namespace controller;
  bridge.Bind("controller.AuthBindings.Login", p.authBindings, &AuthBindings::Login);
  bridge.Bind("controller.AuthBindings.CancelLogin", p.authBindings, &AuthBindings::CancelLogin);
  bridge.Bind("controller.AuthBindings.Logout", p.authBindings, &AuthBindings::Logout);
  bridge.Bind("controller.AuthBindings.KeyringStatus", p.authBindings, &AuthBindings::KeyringStatus);
  bridge.Bind("controller.AuthBindings.KeyringSkip", p.authBindings, &AuthBindings::KeyringSkip);
  bridge.Bind("controller.UploadBindings.Init", p.uploadBindings, &UploadBindings::Init);
  bridge.Bind("controller.UploadBindings.WriteFileChunk", p.uploadBindings,
              &UploadBindings::WriteFileChunk);
  bridge.Bind("controller.UploadBindings.CloseFile", p.uploadBindings, &UploadBindings::CloseFile);
  bridge.Bind("controller.LinkBindings.LinkCreate", p.linkBindings, &LinkBindings::LinkCreate);
  bridge.Bind("controller.LinkBindings.Cancel", p.linkBindings, &LinkBindings::Cancel);
  bridge.Bind("controller.UserBindings.UserGet", p.userBindings, &UserBindings::UserGet);
  bridge.Bind("controller.UserBindings.UserOpenDashboard", p.userBindings,
              &UserBindings::UserOpenDashboard);
  bridge.Bind("controller.SessionBindings.SessionList", p.sessionBindings, &SessionBindings::SessionList);
  bridge.Bind("controller.UserConfigBindings.UserConfigGet", p.userConfigBindings,
              &UserConfigBindings::UserConfigGet);
  bridge.Bind("controller.UserConfigBindings.UserConfigSet", p.userConfigBindings,
              &UserConfigBindings::UserConfigSet);
  bridge.Bind("model.Config.GetOS", p.config, &model::Config::GetOS);
  bridge.Bind("model.Config.GetVersion", p.config, &model::Config::GetVersion);
}

Status RestoreSavedState(const Program& p, const ContextPtr& ctx) {
  // A missing or unreadable file leaves the defaults in force, which is
  // what a first start needs; the restore reads the sessions it lists.
  (void)p.userConfig->LoadConfig();
  return p.auth->Init(ctx);
}

void OfferUpdate(const Program& p) {
  if (auto checked = p.updateController->CheckForUpdates(); !checked) p.logger->Error(checked.error());
}

}  // namespace ormelvik::app
