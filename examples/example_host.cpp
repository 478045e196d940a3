#include <cstdio>
#include "Korvan.h"
int main() { CXMLDocment doc; std::printf("%d\n", doc.IsOpen()); }
