// Moved to support/ChildProcess.h; this name stays for the tests that still include it.
#include "support/ChildProcess.h"
