// IDs, read from the tree as it is now. libxml2 can keep a table per
// document from ID values to attribute nodes, filled while parsing and
// consulted by XPath's id(); the table goes stale with every edit that
// changes, replaces or removes such an attribute, and then points at freed
// attributes. So the parser fills no table, a loaded document keeps none,
// and id() looks the IDs up in the tree.
#ifndef KORVAN_ENGINE_XPATH_TREE_IDS_H
#define KORVAN_ENGINE_XPATH_TREE_IDS_H

#include <libxml/tree.h>
#include <libxml/xpath.h>

namespace korvan::engine {

// An id() that reads the tree instead of the table, for BindFunction.
xmlXPathFunction TreeIdFunction();

// While one lives on this thread, id() reads the tree at most once, however
// often an expression calls it: an expression runs with the tree unchanged.
class TreeIdScope {
public:
    TreeIdScope();
    ~TreeIdScope();
    TreeIdScope(const TreeIdScope&) = delete;
    TreeIdScope& operator=(const TreeIdScope&) = delete;
};

}  // namespace korvan::engine

#endif
