#pragma once
// The program around its window: the assembly of src/assembly, the window that
// shows the page, the start-up work and the end of the program. Each
// executable's main only says which settings and which extra bound methods
// its build has.
#include <functional>

#include "assembly/settings.hpp"
#include "core/bridge/bridge_dispatcher.hpp"
#include "core/shell.hpp"

namespace ormelvik::app {

// Binds methods beside the page's own, with the window's shell context.
using ExtraBindings = std::function<void(BridgeDispatcher& bridge, const ShellContext& shell)>;

// Runs until the window closes and every thread of the program has ended,
// and gives the status for the process to end with. The arguments name
// files for the drop screen. A launch while the program already runs in
// the user's session hands them, and the focus, to that program's window
// and ends.
int RunWindowProgram(const Settings& settings, const ExtraBindings& extra, int argc, char** argv);

}  // namespace ormelvik::app
