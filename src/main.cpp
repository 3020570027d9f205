#include "src/launch.hpp"
#include "src/process_start.hpp"

// Before every other constructor of the program, and so before main.
__attribute__((constructor(101))) static void start_process() { parlimo::prepare_process(); }

int main() { parlimo::launch(); }
