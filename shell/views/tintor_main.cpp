/*
 * Passes the arguments to TINTOR_Main and exits with its result.
 */
#include "shell/views/app.h"

int main(int argc, char** argv) { return hm::TINTOR_Main(argc, argv); }
