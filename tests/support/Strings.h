// Readable strings out of CString and out of the handles' markup, shared by
// every test helper so that any of them can be included together.
#ifndef KORVAN_TESTS_SUPPORT_STRINGS_H
#define KORVAN_TESTS_SUPPORT_STRINGS_H

#include <string>

#include "Korvan.h"

namespace korvan_test {

// All bytes of a CString, embedded NULs included.
inline std::string Str(const CString& s) { return std::string(s.GetString(), static_cast<size_t>(s.GetLength())); }
inline std::string Text(const CString& s) { return Str(s); }

// The markup of a node and its subtree, or of a whole document; "" on failure.
inline std::string XmlOf(CXMLNode node) {
    CString markup;
    node.GetXML(markup);
    return Str(markup);
}
inline std::string XmlOf(CXMLDocment& doc) {
    CString markup;
    doc.GetXML(markup);
    return Str(markup);
}

}  // namespace korvan_test

#endif
