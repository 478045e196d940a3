// XPath's standard functions within the operation limit (StringValueCharges.h).
// libxml2's own functions read text that its count does not see: the string
// value each takes of a node-set argument, or of the context node, the
// strings it is given, the names it copies. Each call is bound to one of
// libxml2's functions run after a charge for what it will read, or (name()
// and its kin) charged for what it made. contains(), substring-before() and
// substring-after() are the library's own, the same answers found in time
// linear in their strings, where libxml2's search takes time in their
// product.
#ifndef KORVAN_ENGINE_XPATH_CHARGED_FUNCTIONS_H
#define KORVAN_ENGINE_XPATH_CHARGED_FUNCTIONS_H

#include <libxml/xpath.h>

namespace korvan::engine {

// Binds every call of a standard function that reads text in `compiled` to
// its charged form (BindFunction).
void BindChargedFunctions(xmlXPathCompExprPtr compiled);

}  // namespace korvan::engine

#endif  // KORVAN_ENGINE_XPATH_CHARGED_FUNCTIONS_H
