#pragma once
// For the end-to-end tests, which start the program through a WebDriver and
// so never see its exit status: once the process's exit has run everything
// registered after ReportExitOnStdout (the static objects made later
// included), the standard output gets the line
// "program ended with status <n>", n being what main gave to ExitWith.
#include <cstdio>
#include <cstdlib>

namespace ormelvik::app {

inline int& ReportedExitStatus() {
  static int status = -1;  // main returned no status
  return status;
}

inline void ReportExitOnStdout() {
  std::atexit([] {
    std::printf("program ended with status %d\n", ReportedExitStatus());
    std::fflush(stdout);
  });
}

inline int ExitWith(int status) {
  ReportedExitStatus() = status;
  return status;
}

}  // namespace ormelvik::app
