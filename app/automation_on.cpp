// Driven, the page runs any script and so calls every bound method: only
// builds made for the tests that drive the window (and the benchmarks that
// do) link this.
#include "automation.hpp"
#include "shell/webdriver_automation.hpp"

namespace ormelvik::app {

shell::AutomationHook ChooseAutomation() {
  return shell::LaunchedByWebDriver() ? &shell::AcceptWebDriver : nullptr;
}

}  // namespace ormelvik::app
