// Moved to support/TreeHelpers.h; this name stays for the tests that still include it.
#include "support/TreeHelpers.h"
