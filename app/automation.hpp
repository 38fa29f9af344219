#pragma once
// Whether WebKitWebDriver may drive this build. Each executable links one of
// automation_on.cpp and automation_off.cpp, as its build chose
// (ORMELVIK_AUTOMATION), so the shipped program carries no automation code
// unless its build asked for it.
#include "shell/app_window.hpp"

namespace ormelvik::app {

// Call first, before any thread starts: it may change the environment.
shell::AutomationHook ChooseAutomation();

}  // namespace ormelvik::app
