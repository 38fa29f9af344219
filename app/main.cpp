// The program as it ships: the service its build was configured for.
#include "assembly/settings.hpp"
#include "window_program.hpp"

int main(int argc, char** argv) {
  return ormelvik::app::RunWindowProgram(ormelvik::app::CompiledInSettings(), {}, argc, argv);
}
