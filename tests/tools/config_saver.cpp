// A copy of the program's configuration road in a process of its own, for
// the tests of copies that share one configuration file:
//
//   config_saver FILE PREFIX COUNT
//
// reads FILE as the start-up does, writes "r" once it has, waits for one
// byte on its input, then signs in COUNT accounts (ids PREFIX0, PREFIX1...),
// each added to the registry and saved as a sign-in does.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "service/config/default_user_config.hpp"
#include "service/config/user_config_service.hpp"
#include "service/session_service.hpp"

int main(int argc, char** argv) {
  using namespace ormelvik;
  if (argc != 4) return 2;
  auto store = std::make_shared<service::UserConfigService>(
      service::DefaultUserConfig("https://svc.test", "client-1"), nullptr, std::filesystem::path(argv[1]));
  service::SessionService sessions(store);
  (void)store->LoadConfig();
  sessions.Load(Context::Background());
  if (::write(1, "r", 1) != 1) return 3;
  char go = 0;
  if (::read(0, &go, 1) != 1) return 4;
  int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    auto s = std::make_shared<model::Session>();
    s->Id = argv[2] + std::to_string(i);
    s->BaseUrl = "https://a.test";
    sessions.Add(s);
    sessions.Save();
  }
  return 0;
}
