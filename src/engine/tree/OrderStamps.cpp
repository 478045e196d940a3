// The document order stamped into the nodes (see Tree.h).
#include "engine/tree/Tree.h"

namespace korvan::engine {

long StampDocumentOrder(xmlDocPtr doc) {
    uintptr_t place = 0;
    long elements = 0;
    WalkSiblings(doc->children, Reach::kAttributesToo, [&](xmlNodePtr n, int) {
        switch (n->type) {
            case XML_ELEMENT_NODE:
                n->psvi = reinterpret_cast<void*>(++place);
                ++elements;
                return Step::kEnter;
            case XML_ATTRIBUTE_NODE:
                reinterpret_cast<xmlAttrPtr>(n)->psvi = reinterpret_cast<void*>(++place);
                return Step::kSkip;  // the nodes of its value are no part of the order
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
            case XML_ENTITY_REF_NODE:  // whose children are its declaration's
                n->psvi = reinterpret_cast<void*>(++place);
                return Step::kSkip;
            default:
                return Step::kSkip;  // a DTD, with what it declares
        }
    });
    return elements;
}

bool HoldsStamps(xmlNodePtr n) {
    if (OrderStamp(n)) return true;
    if (n->type != XML_ELEMENT_NODE) return false;
    return WalkBranch(n, Reach::kAttributesToo, [](xmlNodePtr below, int) {
               if (OrderStamp(below)) return Step::kStop;
               return below->type == XML_ELEMENT_NODE ? Step::kEnter : Step::kSkip;
           }) != nullptr;
}

}  // namespace korvan::engine
