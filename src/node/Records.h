// The private records behind CXMLNode and CXMLNodes, and the helpers the
// library uses to build handles around engine objects.
//
// Each handle owns exactly one record, allocated by its constructor and freed
// by its destructor; records are never shared. A record holds one counted
// engine reference (or none), so copies of a handle refer to the same engine
// node or list through references of their own.
//
// A handle whose record cannot be allocated (memory ran out) points to its
// class's shared empty record instead: never written, it reads as a null
// handle to every operation, so construction, copying and assignment never
// throw. Assignment gives such a handle a record of its own when it can.
//
// Memory running out inside an operation (std::bad_alloc) is an engine
// failure like any other: each operation's outermost handler turns it into
// the answer its policy gives failures, 0 or a null handle where engine
// failures are caught, _com_error with E_OUTOFMEMORY where they reach the
// caller.
#ifndef KORVAN_NODE_RECORDS_H
#define KORVAN_NODE_RECORDS_H

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Korvan.h"
#include "engine/Engine.h"

namespace korvan {

// Both kinds of record come from the per-thread cache of engine/RecordCache.h.
class NodeRecord : public CachedRecord<records::kNodeRecord> {
public:
    engine::Node node;

    NodeRecord() = default;
    explicit NodeRecord(const engine::Node& on) noexcept : node(on) {}

    // Constant-initialised, so reaching it needs no check of a guard.
    static NodeRecord* Empty() noexcept { return &s_empty; }
    // A record of its own with no node, or the empty record.
    static NodeRecord* Allocate() noexcept {
        auto* record = new (std::nothrow) NodeRecord;
        return record != nullptr ? record : Empty();
    }
    // A record of its own on `node`, or the empty record.
    static NodeRecord* Allocate(const engine::Node& node) noexcept {
        auto* record = new (std::nothrow) NodeRecord(node);
        return record != nullptr ? record : Empty();
    }
    static void Free(NodeRecord* record) noexcept {
        if (record != Empty()) delete record;
    }

    static const engine::Node& Of(const CXMLNode& handle) { return handle.m_pRecord->node; }
    // Points `handle` at `node`; false when the handle has no record of its
    // own, which leaves it null.
    static bool Set(CXMLNode& handle, engine::Node node) {
        if (handle.m_pRecord == Empty()) return false;
        handle.m_pRecord->node = std::move(node);
        return true;
    }
    // The node field of the handle's own record, for an engine call to fill
    // in place; nullptr when the handle has no record of its own.
    static engine::Node* Slot(CXMLNode& handle) {
        return handle.m_pRecord == Empty() ? nullptr : &handle.m_pRecord->node;
    }
    // A fresh handle on `node`; a null handle when `node` is empty or the
    // handle could not get a record.
    static CXMLNode Wrap(engine::Node node) {
        CXMLNode handle;
        Set(handle, std::move(node));
        return handle;
    }
    // The same, for operations that let failures through: memory running out
    // raises instead of passing for "nothing found".
    static CXMLNode WrapOrRaise(engine::Node node) {
        CXMLNode handle;
        if (node && !Set(handle, std::move(node))) engine::RaiseOutOfMemory();
        return handle;
    }

private:
    static NodeRecord s_empty;
};

class ListRecord : public CachedRecord<records::kListRecord> {
public:
    engine::Ref<engine::NodeList> list;
    // Entry k: the position in `list` of its (k+1)-th element node; none is
    // an empty cache. The array may be shared with other handles on lists
    // over the same nodes (see NodeList::ElementPositions), so it is only
    // changed while this record holds it alone.
    std::shared_ptr<std::vector<int32_t>> elementPositions;
    // Whether the cache is what a rebuild would find now: it was completed
    // when the list's change count was `builtAt`, and the count has not
    // moved since.
    bool complete = false;
    uint64_t builtAt = 0;
    bool Current() const { return complete && builtAt == list->ChangeCount(); }
    size_t Cached() const { return elementPositions ? elementPositions->size() : 0; }
    // The cache, to fill by hand.
    std::vector<int32_t>& Own() {
        if (!elementPositions || elementPositions.use_count() > 1)
            elementPositions = std::make_shared<std::vector<int32_t>>();
        return *elementPositions;
    }
    // Empties the cache for a new list.
    void Take(const engine::Ref<engine::NodeList>& other) {
        list = other;
        elementPositions.reset();
        complete = false;
    }

    static ListRecord* Empty() noexcept {
        static ListRecord empty;
        return &empty;
    }
    static ListRecord* Allocate(const engine::Ref<engine::NodeList>& list) noexcept {
        auto* record = new (std::nothrow) ListRecord;
        if (record == nullptr) return Empty();
        record->Take(list);
        return record;
    }
    static void Free(ListRecord* record) noexcept {
        if (record != Empty()) delete record;
    }

    static CXMLNodes Wrap(engine::Ref<engine::NodeList> list) {
        CXMLNodes handle;
        if (handle.m_pRecord == Empty()) return handle;
        handle.m_pRecord->list = std::move(list);
        handle.m_pRecord->complete = false;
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
