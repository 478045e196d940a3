// The shared library's export surface: exactly the members of the three
// classes, CXMLDocment's vtable and typeinfo, and the fourteen conversion
// functions under their plain names. Anything else in the dynamic symbol
// table (a standard-library instantiation, CString, _com_error, an internal
// helper) would become something hosts can link against and we must keep.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>

#include "Korvan.h"

#ifndef KORVAN_LIBRARY_FILE
#error "KORVAN_LIBRARY_FILE must name the built libKorvan.so"
#endif

// Hosts allocate the handles themselves, so their layout is interface too.
static_assert(sizeof(CXMLNode) == sizeof(void*), "a node handle is one pointer");
static_assert(sizeof(CXMLNodes) == sizeof(void*), "a list handle is one pointer");
static_assert(sizeof(CXMLDocment) == 2 * sizeof(void*), "a document is its vtable and one pointer");
static_assert(std::is_polymorphic<CXMLDocment>::value, "CXMLDocment has a virtual destructor");
static_assert(!std::is_polymorphic<CXMLNode>::value && !std::is_polymorphic<CXMLNodes>::value,
              "the node and list handles have no vtable");

namespace {

// Demangled as `nm -C` prints them. A constructor or destructor has several
// decorated symbols (complete, base, deleting) that demangle alike, so the
// comparison is on the set of names. `long` is pinned to int32_t, hence int.
// The conversion functions appear without a parameter list: that is what
// proves they carry plain C names.
const char* const kExpected[] = {
    // CXMLDocment
    "CXMLDocment::CXMLDocment()",
    "CXMLDocment::CXMLDocment(CString)",
    "CXMLDocment::CXMLDocment(CXMLDocment const&)",
    "CXMLDocment::~CXMLDocment()",
    "CXMLDocment::operator=(CXMLDocment const&)",
    "CXMLDocment::Open(CString)",
    "CXMLDocment::OpenXML(CString)",
    "CXMLDocment::GetXML(CString&)",
    "CXMLDocment::Save()",
    "CXMLDocment::SaveAs(CString)",
    "CXMLDocment::IsOpen()",
    "CXMLDocment::Close()",
    "CXMLDocment::Clear()",
    "CXMLDocment::GetLastError()",
    "CXMLDocment::GetRoot()",
    "CXMLDocment::CreateRoot(CString, CString)",
    "CXMLDocment::SelectSingleNode(CString)",
    "CXMLDocment::SelectNodes(CString)",
    "vtable for CXMLDocment",
    "typeinfo for CXMLDocment",
    "typeinfo name for CXMLDocment",
    // CXMLNode
    "CXMLNode::CXMLNode()",
    "CXMLNode::CXMLNode(CXMLNode const&)",
    "CXMLNode::~CXMLNode()",
    "CXMLNode::operator=(CXMLNode const&)",
    "CXMLNode::IsNull()",
    "CXMLNode::GetName(CString&)",
    "CXMLNode::GetValue(CString&)",
    "CXMLNode::SetValue(CString)",
    "CXMLNode::GetXML(CString&)",
    "CXMLNode::Remove()",
    "CXMLNode::GetParent()",
    "CXMLNode::GetChild(CString)",
    "CXMLNode::GetChilds()",
    "CXMLNode::AddChild(CString, CString)",
    "CXMLNode::HasChilds()",
    "CXMLNode::RemoveChild(CXMLNode&)",
    "CXMLNode::RemoveChilds()",
    "CXMLNode::AddAttribute(CString, CString)",
    "CXMLNode::SetAttribute(CString, CString)",
    "CXMLNode::DelAttributes()",
    "CXMLNode::DelAttribute(CString)",
    "CXMLNode::GetAttributeCount()",
    "CXMLNode::GetAttribute(int, CString&, CString&)",
    "CXMLNode::GetAttribute(CString, CString&)",
    // CXMLNodes
    "CXMLNodes::CXMLNodes()",
    "CXMLNodes::CXMLNodes(CXMLNodes const&)",
    "CXMLNodes::~CXMLNodes()",
    "CXMLNodes::operator=(CXMLNodes const&)",
    "CXMLNodes::IsNull()",
    "CXMLNodes::GetCount()",
    "CXMLNodes::GetItem(int)",
    "CXMLNodes::GetItem(CString)",
    "CXMLNodes::operator[](int)",
    "CXMLNodes::operator[](CString)",
    "CXMLNodes::Reset()",
    "CXMLNodes::Next()",
    // Conversion functions
    "CvtBoolToString",
    "CvtShortToString",
    "CvtLongToString",
    "CvtInt64ToString",
    "CvtFloatToString",
    "CvtDoubleToString",
    "CvtGuidToString",
    "CvtStringToBool",
    "CvtStringToShort",
    "CvtStringToLong",
    "CvtStringToInt64",
    "CvtStringToFloat",
    "CvtStringToDouble",
    "CvtStringToGuid",
};

// The names of every defined symbol in the dynamic symbol table.
std::set<std::string> ExportedNames(const std::string& library) {
    std::set<std::string> names;
    std::string command = "nm -D --defined-only -C '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run: " << command;
        return names;
    }
    std::string line;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        line += chunk;
        if (line.empty() || line.back() != '\n') continue;
        line.pop_back();
        // "<address> <type letter> <name>"; the name may contain spaces.
        size_t type = line.find(' ');
        size_t name = type == std::string::npos ? type : line.find(' ', type + 1);
        if (name != std::string::npos)
            names.insert(line.substr(name + 1));
        else
            ADD_FAILURE() << "unexpected nm output: " << line;
        line.clear();
    }
    EXPECT_EQ(0, pclose(pipe)) << command;
    return names;
}

TEST(ExportSurface, ExactlyTheInterface) {
    const std::set<std::string> expected(std::begin(kExpected), std::end(kExpected));
    ASSERT_EQ(expected.size(), std::size(kExpected)) << "the table lists a name twice";

    const std::set<std::string> actual = ExportedNames(KORVAN_LIBRARY_FILE);
    ASSERT_FALSE(actual.empty()) << "no symbols read from " << KORVAN_LIBRARY_FILE;

    for (const std::string& name : expected) EXPECT_TRUE(actual.count(name)) << "not exported: " << name;
    for (const std::string& name : actual)
        EXPECT_TRUE(expected.count(name)) << "exported but not part of the interface: " << name;
}

}  // namespace
