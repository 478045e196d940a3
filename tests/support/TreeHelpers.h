// Helpers shared by the tests of the node, list and document handles: a
// document loaded from literal text, readable strings out of handles, and a
// guard that fails a test when the library prints anything.
#ifndef KORVAN_TESTS_SUPPORT_TREE_HELPERS_H
#define KORVAN_TESTS_SUPPORT_TREE_HELPERS_H

#include <gtest/gtest.h>

#include <string>

#include "support/Strings.h"

namespace korvan_test {

// What a handle shows of its node, with "<null>" for a null handle so that a
// wrong answer reads clearly in a failure message.
inline std::string NameOf(CXMLNode node) {
    if (node.IsNull()) return "<null>";
    CString name;
    if (node.GetName(name) != 1) return "<no name>";
    return Str(name);
}
inline std::string ValueOf(CXMLNode node) {
    CString text;
    node.GetValue(text);
    return Str(text);
}
// The value of attribute `name`, or "<none>".
inline std::string AttributeOf(CXMLNode node, const char* name) {
    CString value;
    if (node.GetAttribute(name, value) != 1) return "<none>";
    return Str(value);
}

// The names of the element nodes of a list, in order, read through indexed
// access: "a,b,c".
inline std::string ItemNames(CXMLNodes list) {
    std::string names;
    int32_t count = list.GetCount();
    for (int32_t i = 0; i < count; ++i) {
        if (i) names += ',';
        names += NameOf(list.GetItem(i));
    }
    return names;
}

// Fails the current test when anything reaches stdout or stderr while it
// lives: the library must never print, whatever it is given.
class NothingPrinted {
public:
    NothingPrinted() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    ~NothingPrinted() {
        std::string err = ::testing::internal::GetCapturedStderr();
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ("", out);
        EXPECT_EQ("", err);
    }
    NothingPrinted(const NothingPrinted&) = delete;
    NothingPrinted& operator=(const NothingPrinted&) = delete;
};

// A fixture with one document, loaded from text by each test.
class TreeTest : public ::testing::Test {
protected:
    void Load(const char* xml) { ASSERT_EQ(1, doc.OpenXML(xml)) << xml; }
    CXMLNode Root() { return doc.GetRoot(); }
    CXMLNode Select(const char* expression) { return doc.SelectSingleNode(expression); }

    CXMLDocment doc;
};

}  // namespace korvan_test

#endif
