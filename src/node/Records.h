// The private records behind CXMLNode and CXMLNodes, and the helpers the
// library uses to build handles around engine objects.
//
// Each handle owns exactly one record, allocated by its constructor and freed
// by its destructor; records are never shared. A record holds one counted
// engine reference (or none), so copies of a handle refer to the same engine
// node or list through references of their own.
#ifndef KORVAN_NODE_RECORDS_H
#define KORVAN_NODE_RECORDS_H

#include <utility>
#include <vector>

#include "Korvan.h"
#include "engine/Engine.h"

namespace korvan {

class NodeRecord {
public:
    engine::Node node;

    static engine::Node& Of(CXMLNode& handle) { return handle.m_pRecord->node; }
    static const engine::Node& Of(const CXMLNode& handle) { return handle.m_pRecord->node; }
    // A fresh handle on `node` (a null handle when it is empty).
    static CXMLNode Wrap(engine::Node node) {
        CXMLNode handle;
        handle.m_pRecord->node = std::move(node);
        return handle;
    }
};

class ListRecord {
public:
    engine::Ref<engine::NodeList> list;
    // Entry k: the position in `list` of its (k+1)-th element node.
    std::vector<int32_t> elementPositions;

    static ListRecord& Of(CXMLNodes& handle) { return *handle.m_pRecord; }
    static const ListRecord& Of(const CXMLNodes& handle) { return *handle.m_pRecord; }
    static CXMLNodes Wrap(engine::Ref<engine::NodeList> list) {
        CXMLNodes handle;
        handle.m_pRecord->list = std::move(list);
        return handle;
    }
};

// The node type, with a failed read counting as a type no rule looks for.
inline int NodeTypeOrZero(const engine::Node& node) {
    int type = 0;
    if (engine::Failed(node.get_nodeType(type))) return 0;
    return type;
}

}  // namespace korvan

#endif
