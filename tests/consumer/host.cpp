// A host built against an installed Korvan: the one header, the one library,
// nothing else. Prints the header's version, then the edited document, and
// exits 0 when every step did what it should.
#include <Korvan.h>

#include <cstdio>
#include <cstring>

// The version macros come with the one header, and the text agrees with the
// numbers; the install check compares the text with the project's version.
#define TEXT_OF(x) #x
#define DOTTED(a, b, c) TEXT_OF(a) "." TEXT_OF(b) "." TEXT_OF(c)

int main() {
    const char* numbers = DOTTED(KORVAN_VERSION_MAJOR, KORVAN_VERSION_MINOR, KORVAN_VERSION_PATCH);
    if (std::strcmp(KORVAN_VERSION_STRING, numbers) != 0) return 8;
    std::printf("Korvan %s\n", KORVAN_VERSION_STRING);

    CXMLDocment doc;
    if (!doc.OpenXML("<order id='7'><line qty='2'>tea</line></order>")) return 1;

    CXMLNode line = doc.SelectSingleNode("/order/line");
    CString qty;
    int32_t count = 0;
    if (!line.GetAttribute("qty", qty) || !CvtStringToLong(qty, count) || count != 2) return 2;
    CString tripled;
    if (!CvtLongToString(count * 3, tripled) || !line.SetAttribute("qty", tripled)) return 3;

    // The library's exceptions must be catchable by type in the host.
    CXMLNode stranger = doc.GetRoot();
    try {
        line.RemoveChild(stranger);
        return 4;
    } catch (const _com_error& e) {
        if (e.Error() >= 0) return 5;
    }

    CString xml;
    if (!doc.GetXML(xml)) return 6;
    std::printf("%s\n", xml.GetString());
    return std::strstr(xml, "<line qty=\"6\">tea</line>") ? 0 : 7;
}
