#pragma once
// Every object of the program, built once and wired to its collaborators,
// and the page's view of them. The program, its test builds and the tests
// that need the real wiring all build it here, so that none of them runs on
// a wiring of its own that could drift from the shipped one.
#include <filesystem>
#include <memory>
#include <optional>

#include "assembly/settings.hpp"
#include "controller/session_bindings.hpp"
#include "controller/signin/auth_bindings.hpp"
#include "controller/signin/oauth2_controller.hpp"
#include "controller/signin/web_controller.hpp"
#include "controller/update_controller.hpp"
#include "controller/upload/link_bindings.hpp"
#include "controller/upload/upload_bindings.hpp"
#include "controller/user_bindings.hpp"
#include "controller/user_config_bindings.hpp"
#include "core/bridge/bridge_dispatcher.hpp"
#include "core/context.hpp"
#include "core/shell.hpp"
#include "model/config.hpp"
#include "platform/http/http_client.hpp"
#include "platform/keyring/secure_storage.hpp"
#include "service/config/user_config_service.hpp"
#include "service/logger_service.hpp"
#include "service/session_service.hpp"
#include "service/signin/auth_service.hpp"
#include "service/signin/oauth2_service.hpp"
#include "service/signin/web_service.hpp"
#include "service/update_service.hpp"
#include "service/upload/link_service.hpp"
#include "service/upload/upload_service.hpp"
#include "service/user_service.hpp"

namespace ormelvik::app {

// What a caller may hand in instead of the program's own; each one left
// empty is the program's.
struct Collaborators {
  // The window's handle, for every object that reaches the window. The
  // program builds its window first, so that no object ever waits for it.
  ShellContext shell = {Context::Background(), nullptr};
  // The program's: level 3 on standard output.
  std::shared_ptr<service::LoggerService> logger = nullptr;
  // The program's: the system keyring.
  std::shared_ptr<SecureStorageInterface> secrets = nullptr;
  // The program's: "config.json" in the user's configuration folder.
  std::optional<std::filesystem::path> configFile = std::nullopt;
  // The program's: a registry of its own. The window receives whole files
  // into it, so the program makes it before the window.
  std::shared_ptr<service::UploadService> uploads = nullptr;
  // The program's: the sign-in's client. Tests of a transfer talk to a
  // plain HTTP peer without signing in.
  std::shared_ptr<HTTPClientProvider> clients = nullptr;
};

// Every object of the program. Members go in reverse order: the two routes
// first, so that the local server never calls into an object that is gone.
struct Program {
  std::shared_ptr<model::Config> config;
  std::shared_ptr<service::LoggerService> logger;
  std::shared_ptr<service::UserConfigService> userConfig;
  std::shared_ptr<service::SessionService> sessions;
  std::shared_ptr<service::WebService> web;
  std::shared_ptr<service::SignedInClient> signedIn;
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
};

// Builds nothing that runs: no thread starts and the local server does not
// listen until a sign-in needs it. Stops the process when the compiled-in
// result pages are missing, as a sign-in could never end well without them.
Program Build(const Settings& settings, Collaborators with = {});

// Binds the page's objects under the dotted paths the page calls.
void BindPage(BridgeDispatcher& bridge, const Program& program);

// Loads the configuration file and restores the last sign-in from the
// secure store. The program starts on the defaults, signed out, when either
// fails, so it has no use for the status; tests look at it.
Status RestoreSavedState(const Program& program, const ContextPtr& ctx);

// Offers a newer version when the manifest names one, waiting for the
// user's answer. A failure is only logged: the program works without it.
void OfferUpdate(const Program& program);

}  // namespace ormelvik::app
