// CXMLNodes: counting, indexed, by-name and cursor access to a node list.
//
// Counting, indexed access and the cursor see element nodes only; lookup by
// name sees every node. The element-position cache is rebuilt by GetCount
// and by indexed access when it is empty, so it can go stale when the list
// changes; a rebuild is skipped when nothing that could change the list has
// happened since the last one, which would find the same positions. The
// cursor is the engine list's own, shared by all handles on that list. No
// operation here catches engine failures, and memory running out raises
// _com_error with E_OUTOFMEMORY like any other.
#include <cstring>

#include "node/Records.h"

using korvan::ListRecord;
using korvan::NodeRecord;
using korvan::engine::Check;
using korvan::engine::Node;

namespace {

// Fills the element-position cache afresh; -1 without a list.
int32_t RebuildPositions(ListRecord& record) {
    if (!record.list) return -1;
    if (!korvan::engine::kCallsCanFail) {
        if (!record.Current() || !korvan::engine::MemoKept(korvan::engine::Memo::kCounts)) {
            record.complete = false;
            uint64_t now = record.list->ChangeCount();
            record.list->ElementPositions(record.elementPositions);
            record.builtAt = now;
            record.complete = true;
        }
        return static_cast<int32_t>(record.Cached());
    }
    // Step by step through the list's own operations, any of which can fail.
    std::vector<int32_t>& positions = record.Own();
    positions.clear();
    for (int32_t i = 0;; ++i) {
        int32_t length = 0;
        Check(record.list->get_length(length));
        if (i >= length) break;
        Node item;
        Check(record.list->get_item(i, item));
        if (korvan::NodeTypeOrZero(item) == korvan::engine::kElement) positions.push_back(i);
    }
    return static_cast<int32_t>(positions.size());
}

}  // namespace

// None of these throws: without memory for a record, a handle is null.
CXMLNodes::CXMLNodes() : m_pRecord(ListRecord::Allocate({})) {}

CXMLNodes::CXMLNodes(const CXMLNodes& other) : m_pRecord(ListRecord::Allocate(other.m_pRecord->list)) {}

CXMLNodes::~CXMLNodes() { ListRecord::Free(m_pRecord); }

CXMLNodes& CXMLNodes::operator=(const CXMLNodes& other) {
    if (this == &other) return *this;
    if (m_pRecord == ListRecord::Empty())
        m_pRecord = ListRecord::Allocate(other.m_pRecord->list);
    else
        m_pRecord->Take(other.m_pRecord->list);
    return *this;
}

int CXMLNodes::IsNull() { return m_pRecord->list ? 0 : 1; }

int32_t CXMLNodes::GetCount() try { return RebuildPositions(*m_pRecord); } catch (const std::bad_alloc&) {
    korvan::engine::RaiseOutOfMemory();
}

namespace {

// Points `result`, a fresh handle, at the index-th element node, or leaves
// it null.
void ElementAt(ListRecord& record, int32_t index, CXMLNode& result) {
    if (!record.list) return;
    if (record.Cached() == 0) RebuildPositions(record);
    if (index < 0 || static_cast<size_t>(index) >= record.Cached()) return;
    int32_t position = (*record.elementPositions)[static_cast<size_t>(index)];
    // The engine writes the node straight into the handle's record.
    if (Node* slot = NodeRecord::Slot(result)) {
        Check(record.list->get_item(position, *slot));
        return;
    }
    Node item;
    Check(record.list->get_item(position, item));
    if (item) korvan::engine::RaiseOutOfMemory();
}

}  // namespace

// As Next, the one handle made here is the one returned.
CXMLNode CXMLNodes::GetItem(int32_t index) {
    CXMLNode result;
    try {
        ElementAt(*m_pRecord, index, result);
    } catch (const std::bad_alloc&) {
        korvan::engine::RaiseOutOfMemory();
    }
    return result;
}

CXMLNode CXMLNodes::GetItem(CString name) try {
    ListRecord& record = *m_pRecord;
    if (!record.list) return CXMLNode();
    korvan::engine::ConverterReuse sameConverters;  // every node's name crosses over
    for (int32_t i = 0;; ++i) {
        int32_t length = 0;
        Check(record.list->get_length(length));
        if (i >= length) break;
        Node item;
        Check(record.list->get_item(i, item));
        CString itemName;
        korvan::engine::EmptyOnFailure(item.get_nodeName(itemName));  // an unread name matches nothing but ""
        if (std::strcmp(itemName.GetString(), name.GetString()) == 0) return NodeRecord::WrapOrRaise(std::move(item));
    }
    return CXMLNode();
} catch (const std::bad_alloc&) {
    korvan::engine::RaiseOutOfMemory();
}

CXMLNode CXMLNodes::operator[](int32_t index) { return GetItem(index); }

CXMLNode CXMLNodes::operator[](CString name) { return GetItem(name); }

int CXMLNodes::Reset() try {
    if (!m_pRecord->list) return 0;
    Check(m_pRecord->list->reset());
    return 1;
} catch (const std::bad_alloc&) {
    korvan::engine::RaiseOutOfMemory();
}

namespace {

// Points `result`, a fresh handle, at the next element node, or leaves it null.
void NextElement(ListRecord& record, CXMLNode& result) {
    if (!record.list) return;
    if (!korvan::engine::kCallsCanFail) {
        // The engine writes the node straight into the handle's record.
        if (Node* slot = NodeRecord::Slot(result)) {
            Check(record.list->NextElement(*slot));
        } else {
            Node item;
            Check(record.list->NextElement(item));
            if (item) korvan::engine::RaiseOutOfMemory();
        }
        return;
    }
    for (;;) {
        Node item;
        Check(record.list->nextNode(item));
        if (!item) return;
        if (korvan::NodeTypeOrZero(item) == korvan::engine::kElement) {
            if (!NodeRecord::Set(result, std::move(item))) korvan::engine::RaiseOutOfMemory();
            return;
        }
    }
}

}  // namespace

// The one handle made here is the one returned: a handle is never copied
// on the way out.
CXMLNode CXMLNodes::Next() {
    CXMLNode result;
    try {
        NextElement(*m_pRecord, result);
    } catch (const std::bad_alloc&) {
        korvan::engine::RaiseOutOfMemory();
    }
    return result;
}
