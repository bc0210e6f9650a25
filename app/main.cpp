/*
 * Process entry point: passes the arguments to dovra::run and returns its status.
 */
#include "run.hpp"

int main(int argc, char** argv) {
  return dovra::run(argc, argv);
}
