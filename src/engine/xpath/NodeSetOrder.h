// Node sets put into document order by the stamps the tree keeps (see
// tree/Tree.h), for every sort the library's evaluations make: libxml2's
// sort steps are rewritten into calls of this one (XPathBudget.h).
#ifndef KORVAN_ENGINE_XPATH_NODE_SET_ORDER_H
#define KORVAN_ENGINE_XPATH_NODE_SET_ORDER_H

#include <libxml/xpath.h>

namespace korvan::engine {

// Sorts `set` into document order: by the stamps, and by the tree for nodes
// without one (made since the stamping) where that takes a few steps per
// node; where it would take more, the document is stamped again first.
// Outside a DocumentOrderScope whose stamps hold, and for a set with
// namespace nodes, it is libxml2's own sort: no stamp is in the elements'
// `content`, so that sort walks the tree, and it orders namespace nodes as
// libxml2 does.
void SortInDocumentOrder(xmlNodeSetPtr set);

// While one lives on this thread, the sets sorted are those of one
// evaluation from a context node in its document's tree (`inTree`), where
// stamped nodes stand in the order of their stamps. From a context node
// outside it (a branch taken out of the tree, whose nodes keep the stamps
// of where they stood, and which the document's own nodes can join through
// "/" or id()) the stamps are not used.
class DocumentOrderScope {
public:
    explicit DocumentOrderScope(bool inTree);
    ~DocumentOrderScope();
    DocumentOrderScope(const DocumentOrderScope&) = delete;
    DocumentOrderScope& operator=(const DocumentOrderScope&) = delete;

private:
    bool m_outer;
    bool m_outerStampedAgain;
};

}  // namespace korvan::engine

#endif  // KORVAN_ENGINE_XPATH_NODE_SET_ORDER_H
