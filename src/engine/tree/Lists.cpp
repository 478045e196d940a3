// Node lists and attribute maps.
//
// A child list is live: it answers from the tree as it is now. To keep
// `length` and in-order `item(i)` at amortised constant time it caches the
// count and the last position reached. When the document's generation has
// moved on since, the edits to child lists noted in between tell whether
// they still hold: edits to other lists leave them as they are, an append
// to this one adds one to the count, and the removal of the node the cache
// stood at moves it onto the node's old neighbour; any other edit to this
// list, or more edits than the document keeps, drop them. A walk that edits
// each node it is handed (a range-for that adds a child or an attribute to
// each element) so stays linear, like a walk that edits nothing.
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/text/Text.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

using ChildEdit = Document::State::ChildEdit;

// Hands `apply` each edit noted since `since` that concerns the children of
// `parent`, oldest first, while it returns true. False when `apply` said no
// or when edits since then are no longer kept (which may have concerned
// them); true when every such edit was applied.
template <class Apply>
bool ReplayChildEdits(const Document::State& state, const void* parent, uint64_t since, Apply apply) {
    if (since == state.generation) return true;
    if (since < state.childEditsLostUpTo) return false;
    // Back from the newest to the first edit after `since`, which is kept
    // (every edit no longer kept came at or before `since`), then forward.
    constexpr uint64_t kKept = Document::State::kChildEditsKept;
    uint64_t oldest = state.childEditCount > kKept ? state.childEditCount - kKept : 0;
    uint64_t first = state.childEditCount;
    while (first > oldest && state.childEdits[(first - 1) % kKept].generation > since) --first;
    for (uint64_t i = first; i < state.childEditCount; ++i) {
        const ChildEdit& edit = state.childEdits[i % kKept];
        if ((edit.parent == parent || edit.parent == nullptr) && !apply(edit)) return false;
    }
    return true;
}

// Whether no edit since `since` has touched the children of `parent`.
bool ChildrenUnchangedSince(const Document::State& state, const void* parent, uint64_t since) {
    return ReplayChildEdits(state, parent, since, [](const ChildEdit&) { return false; });
}

// Walks a sibling chain by position, remembering where it last stopped.
class PositionCache {
public:
    template <class First>
    int32_t Count(uint64_t generation, First first) {
        Refresh(generation);
        if (m_count < 0 || !MemoKept(Memo::kCounts)) {
            int32_t n = 0;
            for (xmlNodePtr c = first(); c; c = c->next) ++n;
            m_count = n;
        }
        return m_count;
    }

    bool Knows(uint64_t generation) const { return generation == m_generation && m_count >= 0; }

    // The count and the position reached, to hand on to a fresh cache over
    // the same chain at the same generation.
    void SaveTo(Document::State::AttributeCursor& memo) const {
        memo.generation = m_generation;
        memo.count = m_count;
        memo.index = m_index;
        memo.node = m_node;
    }
    void TakeFrom(const Document::State::AttributeCursor& memo) {
        m_generation = memo.generation;
        m_count = memo.count;
        m_index = memo.index;
        m_node = memo.node;
    }
    // Takes a count known to hold at `generation`.
    void Seed(uint64_t generation, int32_t count) {
        Refresh(generation);
        m_count = count;
    }

    uint64_t TakenAt() const { return m_generation; }
    // Carries the count and the position over one edit to the chain; false
    // when the edit leaves them unknown.
    bool Apply(const ChildEdit& edit) {
        switch (edit.kind) {
            case ChildEdit::kAppend:
                if (m_count >= 0) ++m_count;  // behind every position
                return true;
            case ChildEdit::kRemove:
                if (m_count >= 0) --m_count;
                if (m_node == edit.node) {
                    // Its follower takes its position; without one, the node before it.
                    if (edit.next) {
                        m_node = static_cast<xmlNodePtr>(const_cast<void*>(edit.next));
                    } else if (edit.prev) {
                        m_node = static_cast<xmlNodePtr>(const_cast<void*>(edit.prev));
                        --m_index;
                    } else {
                        m_node = nullptr;
                        m_index = 0;
                    }
                } else {
                    // Before or after the position: which, the edit cannot tell.
                    m_node = nullptr;
                    m_index = 0;
                }
                return true;
            case ChildEdit::kAny:
                break;
        }
        return false;
    }
    // The cache holds at `generation` too.
    void CarryTo(uint64_t generation) { m_generation = generation; }

    template <class First>
    xmlNodePtr At(uint64_t generation, int32_t index, First first) {
        int32_t count = Count(generation, first);
        if (index < 0 || index >= count) return nullptr;
        if (m_node == nullptr || index < m_index / 2) {
            m_node = first();
            m_index = 0;
        }
        while (m_index < index) {
            m_node = m_node->next;
            ++m_index;
        }
        while (m_index > index) {
            m_node = m_node->prev;
            --m_index;
        }
        // A host mostly asks for the items in order: the next one is reached
        // through this node's next sibling.
        PrefetchAhead(m_node);
        __builtin_prefetch(m_node->next);
        return m_node;
    }

private:
    void Refresh(uint64_t generation) {
        if (generation != m_generation) {
            m_generation = generation;
            m_count = -1;
            m_node = nullptr;
            m_index = 0;
        }
    }
    uint64_t m_generation = ~uint64_t{0};
    int32_t m_count = -1;
    xmlNodePtr m_node = nullptr;
    int32_t m_index = 0;
};

xmlNodePtr FirstChild(xmlNodePtr n) { return FirstListedChild(n); }

// A child list is made and dropped for every GetChilds, as a walk over a
// tree's elements goes: its memory comes from the per-thread cache of
// records. Not in the build whose engine calls can be made to fail, whose
// sweeps over the allocations of a call must reach the list's own, which
// the cache would mostly answer without the heap.
struct FromTheHeap {};
using ChildListMemory = std::conditional_t<kCallsCanFail, FromTheHeap, CachedRecord<records::kChildList>>;

class ChildList final : public NodeList, public ChildListMemory {
public:
    explicit ChildList(const Node& parent) : m_parent(parent), m_seenAt(Generation()), m_changedAt(m_seenAt) {}
    ~ChildList() override { LetGoOfCursor(); }
    ChildList(const ChildList&) = delete;
    ChildList& operator=(const ChildList&) = delete;

    HRESULT get_length(int32_t& length) override {
        KORVAN_FAULT_POINT();
        length = Length();
        return S_OK;
    }

    HRESULT get_item(int32_t index, Node& node) override {
        KORVAN_FAULT_POINT();
        node.Reset();
        Length();
        xmlNodePtr n = m_positions.At(Generation(), index, [this] { return First(); });
        if (n == nullptr) return S_FALSE;
        node.Reset(m_parent.document(), n);
        return S_OK;
    }

    HRESULT nextNode(Node& node) override {
        KORVAN_FAULT_POINT();
        return Advance(node, false);
    }

    HRESULT NextElement(Node& node) override { return Advance(node, true); }

    HRESULT reset() override {
        KORVAN_FAULT_POINT();
        m_atEnd = false;
        LetGoOfCursor();
        return S_OK;
    }

    void ElementPositions(std::shared_ptr<std::vector<int32_t>>& positions) override {
        uint64_t generation = Settle();
        Document::State::ChildCount& memo = m_parent.document()->state().lastChildCount;
        bool sameChildren = MemoHolds(memo, generation);
        if (sameChildren && memo.elements) {
            positions = memo.elements;
            m_positions.Seed(generation, memo.count);
            return;
        }
        // An array the memo still shares is out of date; letting go of it
        // leaves the holder's own to refill.
        if (memo.elements == positions) memo.elements.reset();
        if (!positions || positions.use_count() > 1)
            positions = std::make_shared<std::vector<int32_t>>();
        else
            positions->clear();
        if (sameChildren) positions->reserve(static_cast<size_t>(memo.count));
        int32_t i = 0;
        for (xmlNodePtr c = First(); c; c = c->next, ++i)
            if (c->type == XML_ELEMENT_NODE) positions->push_back(i);
        // The walk counted every child too: later length and item calls
        // need not walk again.
        m_positions.Seed(generation, i);
        memo = {m_parent.raw(), generation, i, positions};
    }

    // The generation of the last edit that may have changed these
    // children: edits to other lists do not move it.
    uint64_t ChangeCount() const override {
        uint64_t now = Generation();
        if (now != m_seenAt) {
            if (!ChildrenUnchangedSince(m_parent.document()->state(), m_parent.raw(), m_seenAt)) m_changedAt = now;
            m_seenAt = now;
        }
        return m_changedAt;
    }

private:
    xmlNodePtr First() const { return FirstChild(AsXml(m_parent.raw())); }
    uint64_t Generation() const { return m_parent.document()->state().generation; }

    // The document's generation, with the position cache carried over the
    // edits since it was taken where they allow (see the top of the file).
    uint64_t Settle() {
        uint64_t now = Generation();
        if (MemoKept(Memo::kCounts) && m_positions.TakenAt() != now &&
            ReplayChildEdits(m_parent.document()->state(), m_parent.raw(), m_positions.TakenAt(),
                             [this](const ChildEdit& edit) { return m_positions.Apply(edit); }))
            m_positions.CarryTo(now);
        return now;
    }

    // Whether the document's memo of the last count is of these children as
    // they are now; it is brought up to `generation` when it is.
    bool MemoHolds(Document::State::ChildCount& memo, uint64_t generation) const {
        if (!MemoKept(Memo::kCounts) || memo.parent != m_parent.raw()) return false;
        if (memo.generation != generation) {
            if (!ChildrenUnchangedSince(m_parent.document()->state(), m_parent.raw(), memo.generation)) return false;
            memo.generation = generation;
        }
        return true;
    }

    // Moves the cursor on by one node, or to the next element node.
    HRESULT Advance(Node& node, bool elementsOnly) {
        if (m_atEnd) {  // until reset, once the end was reported
            node.Reset();
            return S_FALSE;
        }
        xmlNodePtr parent = AsXml(m_parent.raw());
        xmlNodePtr n = nullptr;
        if (m_current == nullptr) {
            n = First();
        } else if (m_current->parent == parent) {
            // Step from the node handed out last, so that nodes added or
            // removed after it since are seen as the list is now.
            n = m_current->next;
        } else if (m_next != nullptr && m_next->parent == parent) {
            // That node has left the list (a walk that removes what it
            // visits): go on with the one that followed it.
            n = m_next;
        }
        // Stepping node by node would pass through the same ones, each
        // still in the list, to end on the same cursor.
        if (elementsOnly)
            while (n && n->type != XML_ELEMENT_NODE) n = n->next;
        if (n == nullptr) {
            m_atEnd = true;
            LetGoOfCursor();
            node.Reset();
            return S_FALSE;
        }
        // What the step after the next few waits on is the link to the
        // following sibling, which lies 48 bytes into a node, most often in
        // the cache line after the one where the node begins.
        PrefetchAhead(&n->next);
        // The new cursor is held before the old one goes, which may be all
        // that kept a detached branch. The node that followed the last one
        // is often the one handed out now: its pin moves on to the cursor.
        xmlNodePtr current = m_current;
        xmlNodePtr next = m_next;
        xmlNodePtr after = n->next;
        if (next != n) Pin(n);
        if (after) Pin(after);
        m_current = n;
        m_next = after;
        node.Reset(m_parent.document(), n);
        if (current) Unpin(current);
        if (next && next != n) Unpin(next);
        return S_OK;
    }

    // The cursor's own pins. The list's parent keeps the document alive, so
    // they take no reference to it; a list's children are never namespace
    // nodes, so the pin is the node's first word.
    static void Pin(xmlNodePtr n) noexcept {
        void** word = static_cast<void**>(static_cast<void*>(n));
        *word = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(*word) + 1);
    }
    void Unpin(xmlNodePtr n) noexcept {
        void** words = static_cast<void**>(static_cast<void*>(n));
        uintptr_t left = reinterpret_cast<uintptr_t>(*words) - 1;
        *words = reinterpret_cast<void*>(left);
        if (left == 0 && !ParentOfTreeNodePinned(words))
            CollectIfUnreferenced(n, m_parent.document()->state().lastChildCount);
    }
    void LetGoOfCursor() noexcept {
        xmlNodePtr current = std::exchange(m_current, nullptr);
        xmlNodePtr next = std::exchange(m_next, nullptr);
        if (current) Unpin(current);
        if (next) Unpin(next);
    }

    // The count from this list's cache, else from the document's memo of the
    // last count taken, else by walking the children (and noting it there).
    int32_t Length() {
        uint64_t generation = Settle();
        if (!m_positions.Knows(generation)) {
            Document::State::ChildCount& memo = m_parent.document()->state().lastChildCount;
            if (MemoHolds(memo, generation)) {
                m_positions.Seed(generation, memo.count);
            } else {
                int32_t count = m_positions.Count(generation, [this] { return First(); });
                memo = {m_parent.raw(), generation, count, nullptr};
            }
        }
        return m_positions.Count(generation, [this] { return First(); });
    }

    Node m_parent;
    PositionCache m_positions;
    // What ChangeCount last found: at which generation it looked, and the
    // generation of the last edit to these children by then.
    mutable uint64_t m_seenAt;
    mutable uint64_t m_changedAt;
    // The cursor: the node handed out last and the one that followed it then,
    // both pinned (Pin above) so that neither can be freed under the walk.
    bool m_atEnd = false;
    xmlNodePtr m_current = nullptr;
    xmlNodePtr m_next = nullptr;
};

// An XPath result: a fixed set of nodes, each held by the list.
class StaticList final : public NodeList {
public:
    StaticList(std::vector<Node>&& nodes, bool allElements) : m_nodes(std::move(nodes)), m_allElements(allElements) {}

    HRESULT get_length(int32_t& length) override {
        KORVAN_FAULT_POINT();
        length = static_cast<int32_t>(m_nodes.size());
        return S_OK;
    }
    HRESULT get_item(int32_t index, Node& node) override {
        KORVAN_FAULT_POINT();
        if (index < 0 || static_cast<size_t>(index) >= m_nodes.size()) {
            node.Reset();
            return S_FALSE;
        }
        node = m_nodes[static_cast<size_t>(index)];
        return S_OK;
    }
    HRESULT nextNode(Node& node) override {
        KORVAN_FAULT_POINT();
        if (m_cursor >= m_nodes.size()) {
            node.Reset();
            return S_FALSE;
        }
        node = m_nodes[m_cursor++];
        return S_OK;
    }
    HRESULT NextElement(Node& node) override {
        while (m_cursor < m_nodes.size()) {
            const Node& candidate = m_nodes[m_cursor++];
            if (AsXml(candidate.raw())->type == XML_ELEMENT_NODE) {
                node = candidate;
                return S_OK;
            }
        }
        node.Reset();
        return S_FALSE;
    }
    HRESULT reset() override {
        KORVAN_FAULT_POINT();
        m_cursor = 0;
        return S_OK;
    }

    void ElementPositions(std::shared_ptr<std::vector<int32_t>>& positions) override {
        if (!m_elements || !MemoKept(Memo::kCounts)) {
            auto found = std::make_shared<std::vector<int32_t>>();
            int32_t n = static_cast<int32_t>(m_nodes.size());
            if (m_allElements) {
                found->resize(static_cast<size_t>(n));
                for (int32_t i = 0; i < n; ++i) (*found)[static_cast<size_t>(i)] = i;
            } else {
                for (int32_t i = 0; i < n; ++i)
                    if (AsXml(m_nodes[static_cast<size_t>(i)].raw())->type == XML_ELEMENT_NODE) found->push_back(i);
            }
            m_elements = std::move(found);
        }
        positions = m_elements;
    }

    // The set is fixed when the list is made, and no edit changes a node's kind.
    uint64_t ChangeCount() const override { return 0; }

private:
    std::vector<Node> m_nodes;
    bool m_allElements;                                // noted while the set was built, so counting need not look
    std::shared_ptr<std::vector<int32_t>> m_elements;  // found once, shared by every handle
    size_t m_cursor = 0;
};

class ElementAttributes final : public AttributeMap {
public:
    explicit ElementAttributes(const Node& element) : m_element(element) {}

    HRESULT get_length(int32_t& length) override {
        KORVAN_FAULT_POINT();
        Resume();
        length = m_positions.Count(Generation(), [this] { return First(); });
        Remember();
        return S_OK;
    }
    HRESULT get_item(int32_t index, Node& attribute) override {
        KORVAN_FAULT_POINT();
        attribute.Reset();
        Resume();
        xmlNodePtr n = m_positions.At(Generation(), index, [this] { return First(); });
        Remember();
        if (n == nullptr) return S_FALSE;
        attribute = Node(m_element.document(), n);
        return S_OK;
    }
    HRESULT getNamedItem(const CString& name, Node& attribute) override {
        KORVAN_FAULT_POINT();
        attribute.Reset();
        EngineText key(name);
        std::string qname = key.str();
        for (xmlNodePtr a = First(); a; a = a->next) {
            if (HasQualifiedName(a, qname.c_str())) {
                attribute = Node(m_element.document(), a);
                return S_OK;
            }
        }
        return S_FALSE;
    }

private:
    xmlNodePtr First() const { return reinterpret_cast<xmlNodePtr>(AsXml(m_element.raw())->properties); }
    uint64_t Generation() const { return m_element.document()->state().generation; }

    // Takes up where the last map over this element stood, when the
    // document has not changed since; any edit moves the generation on, so
    // the position it recorded can never name a freed attribute.
    void Resume() {
        uint64_t generation = Generation();
        if (m_positions.Knows(generation)) return;
        const Document::State::AttributeCursor& memo = m_element.document()->state().lastAttributes;
        if (memo.element == m_element.raw() && memo.generation == generation && memo.count >= 0)
            m_positions.TakeFrom(memo);
    }
    void Remember() {
        Document::State::AttributeCursor& memo = m_element.document()->state().lastAttributes;
        memo.element = m_element.raw();
        m_positions.SaveTo(memo);
    }

    Node m_element;
    PositionCache m_positions;
};

}  // namespace

Ref<NodeList> MakeChildList(const Node& parent) { return Ref<NodeList>(new ChildList(parent)); }
Ref<NodeList> MakeStaticList(std::vector<Node>&& nodes, bool allElements) {
    return Ref<NodeList>(new StaticList(std::move(nodes), allElements));
}
Ref<AttributeMap> MakeAttributeMap(const Node& element) { return Ref<AttributeMap>(new ElementAttributes(element)); }

}  // namespace korvan::engine
