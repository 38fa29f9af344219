// The program for the end-to-end tests: asks for its update manifest on a
// loopback port (ORMELVIK_E2E_MANIFEST_URL, defined for this file by its
// build), so that its tests never reach the real download host.
#include "assembly/settings.hpp"
#include "exit_report.hpp"
#include "window_program.hpp"

int main(int argc, char** argv) {
  ormelvik::app::ReportExitOnStdout();
  ormelvik::app::Settings settings = ormelvik::app::CompiledInSettings();
  settings.manifestUrl = ORMELVIK_E2E_MANIFEST_URL;
  return ormelvik::app::ExitWith(ormelvik::app::RunWindowProgram(settings, {}, argc, argv));
}
