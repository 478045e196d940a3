// A host that uses libxml2 itself and loads Korvan as a plugin. Korvan must
// leave libxml2's process-wide state alone when it unloads: its cleanup
// function would, among other things, drop the input handlers the host has
// registered, and free state the host's own documents still rely on.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include <cstring>
#include <string>

#include "PluginCycle.h"

namespace {

const char kScheme[] = "korvan-host:";
const char kHostDocument[] = "<host><item/></host>";

struct Reader {
    size_t offset = 0;
};

int Matches(const char* uri) { return uri != nullptr && std::strncmp(uri, kScheme, sizeof kScheme - 1) == 0; }
void* OpenHostUri(const char*) { return new Reader; }
int ReadHostUri(void* context, char* buffer, int length) {
    auto* reader = static_cast<Reader*>(context);
    size_t left = sizeof kHostDocument - 1 - reader->offset;
    size_t n = left < static_cast<size_t>(length) ? left : static_cast<size_t>(length);
    std::memcpy(buffer, kHostDocument + reader->offset, n);
    reader->offset += n;
    return static_cast<int>(n);
}
int CloseHostUri(void* context) {
    delete static_cast<Reader*>(context);
    return 0;
}

// Reads through the host's own handler; "" when libxml2 no longer has it.
std::string RootViaHostHandler() {
    xmlDocPtr doc = xmlReadFile("korvan-host:document", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    if (doc == nullptr) return "";
    xmlNodePtr root = xmlDocGetRootElement(doc);
    std::string name = root ? reinterpret_cast<const char*>(root->name) : "";
    xmlFreeDoc(doc);
    return name;
}

TEST(SharedEngine, UnloadingKorvanLeavesTheHostsLibxml2Alone) {
    xmlInitParser();
    ASSERT_GE(xmlRegisterInputCallbacks(Matches, OpenHostUri, ReadHostUri, CloseHostUri), 0);
    ASSERT_EQ("host", RootViaHostHandler());
    xmlDocPtr held = xmlReadMemory("<kept><a/></kept>", 17, "held.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(nullptr, held);

    korvan_test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (int i = 0; i < 10; ++i) {
        // On a worker thread, so that each dlclose really runs Korvan's
        // shut-down (see PluginCycle.h).
        ASSERT_EQ("", korvan_test::PluginCycle(dir.path() + "/shelf.xml", korvan_test::UseOn::kWorkerThread))
            << "cycle " << i;
    }

    EXPECT_EQ("host", RootViaHostHandler()) << "the host's input handler is gone";
    xmlNodePtr root = xmlDocGetRootElement(held);
    ASSERT_NE(nullptr, root);
    EXPECT_STREQ("kept", reinterpret_cast<const char*>(root->name));
    xmlFreeDoc(held);
    xmlPopInputCallbacks();
}

}  // namespace
