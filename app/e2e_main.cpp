// The program for the end-to-end tests of the window, with a few test-only
// bound methods (see test_probe.hpp) and its update manifest on a loopback
// port (ORMELVIK_E2E_MANIFEST_URL, defined for this file by its build).
#include <memory>

#include "assembly/settings.hpp"
#include "exit_report.hpp"
#include "test_probe.hpp"
#include "window_program.hpp"

int main(int argc, char** argv) {
  ormelvik::app::ReportExitOnStdout();
  ormelvik::app::Settings settings = ormelvik::app::CompiledInSettings();
  settings.manifestUrl = ORMELVIK_E2E_MANIFEST_URL;
  const auto probe = [](ormelvik::BridgeDispatcher& bridge, const ormelvik::ShellContext& shell) {
    std::make_shared<testprobe::Probe>(shell)->BindTo(bridge);
  };
  return ormelvik::app::ExitWith(ormelvik::app::RunWindowProgram(settings, probe, argc, argv));
}
