#include "flow/run.h"

int main() { return titlomat::run_on_terminal(); }
