// Moved to support/TestFiles.h; this name stays for the tests that still include it.
#include "support/TestFiles.h"
