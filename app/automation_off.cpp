// A build that may not be driven does not even leave WebKit the variables
// that ask for it: they would start its remote inspector server.
#include <glib.h>

#include "automation.hpp"

namespace ormelvik::app {

shell::AutomationHook ChooseAutomation() {
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  return nullptr;
}

}  // namespace ormelvik::app
