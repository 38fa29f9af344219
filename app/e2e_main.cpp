// The program for the end-to-end tests of the window, with a few test-only
// bound methods (see test_probe.hpp) and its update manifest on a loopback
// port (ORMELVIK_E2E_MANIFEST_URL, defined for this file by its build).
#include <memory>

#include "assembly/settings.hpp"
#include "test_probe.hpp"
#include "window_program.hpp"

int main(int argc, char** argv) {
  ormelvik::app::Settings settings = ormelvik::app::CompiledInSettings();
  settings.manifestUrl = ORMELVIK_E2E_MANIFEST_URL;
  ormelvik::app::RunWindowProgram(settings, [](ormelvik::BridgeDispatcher& bridge,
                                               const ormelvik::ShellContext& shell) {
    std::make_shared<testprobe::Probe>(shell)->BindTo(bridge);
  }, argc, argv);
}
