// The executable's entry: the program takes no arguments of its own.
#include "lib/run.hpp"

int main() {
  clw::lib::run();
  return 0;
}
