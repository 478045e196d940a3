// Files as the document handle reads and writes them: only regular files
// count as existing, a path is a plain file name (never a URL, never "-"
// for a standard stream, never decompressed), nothing external is ever
// read, and a save replaces its file whole or leaves it as it was.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Korvan.h"
#include "support/DocumentFiles.h"
#include "support/TestFiles.h"

using korvan_test::Exists;
using korvan_test::kNewDocumentXml;
using korvan_test::LinkTarget;
using korvan_test::ListDir;
using korvan_test::ModeOf;
using korvan_test::OutputCapture;
using korvan_test::ReadFile;
using korvan_test::RunningAsRoot;
using korvan_test::ScopedCwd;
using korvan_test::ScopedUmask;
using korvan_test::TempDir;
using korvan_test::Text;
using korvan_test::WriteFile;
using korvan_test::XmlOf;

namespace {

// The marker is placed in files that must never be read. Finding it in a document or in a saved
// file proves that external content came in.
const char kSecret[] = "TOP-SECRET";

bool IsFifo(const std::string& path) {
    struct stat st;
    // lstat looks at the entry itself and does not follow a link, so a link to a FIFO is not
    // reported as a FIFO. The result is also false when nothing has that name.
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}
bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsSymlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
// A failed ASSERT leaves this helper but not its caller. A test that cannot go on without the item
// has to check HasFatalFailure itself.
void MakeFifo(const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)) << std::strerror(errno); }
void MakeLink(const std::string& target, const std::string& link) {
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str())) << std::strerror(errno);
}
void MakeDir(const std::string& path) { ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)) << std::strerror(errno); }

// A listening-free Unix socket bound to `path`; the descriptor stays open
// until the test process ends, which is harmless.
void MakeSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The length must be strictly less than the array size, since the copy below also takes the
    // terminating null character.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Binding creates the socket's entry in the folder. The entry remains after the descriptor is
    // closed below, and it is what the test then tries to open.
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) << std::strerror(errno);
    ::close(fd);
}

// Ends the test process if a call blocks, so a hang shows as a failure
// rather than stalling the suite. Not a measure of speed: the limit is far
// beyond anything a working call needs.
class HangGuard {
public:
    // SIGALRM ends the process by default. A process has a single alarm timer, so creating another
    // guard restarts the 120 seconds, and destroying a guard cancels whatever alarm is pending.
    HangGuard() { ::alarm(120); }
    ~HangGuard() { ::alarm(0); }
};

// ---------------------------------------------------------------------------
// Only nothing there, or a folder, starts a new document
// ---------------------------------------------------------------------------

struct NotRegularRow {
    const char* name;
    // The function creates the item inside the folder it is given, so each test run has its own.
    std::function<std::string(const TempDir&)> make;  // returns the path to open
    bool startsNew;                                   // a folder: a new document; anything else there: a failed load
};
// Rows print as their names, which keeps test listings readable.
void PrintTo(const NotRegularRow& row, std::ostream* os) { *os << row.name; }

class NotARegularFile : public testing::TestWithParam<NotRegularRow> {};

TEST_P(NotARegularFile, OpenNeverReadsItAndSaveNeverReplacesIt) {
    const NotRegularRow& row = GetParam();
    TempDir dir;
    const std::string path = row.make(dir);
    // Row functions create their items through helpers whose ASSERTs return from the helper alone,
    // so a failed setup has to be stopped here.
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    auto before = ListDir(dir.path());
    // The kind is judged without following links, so the two link rows count as "other" both
    // before and after.
    const std::string kindBefore = IsFifo(path) ? "fifo" : IsDirectory(path) ? "folder" : "other";

    // Opening a FIFO that has no writer normally blocks, so the guard has to be in place before
    // Open.
    HangGuard guard;
    CXMLDocment doc;
    EXPECT_EQ(row.startsNew ? 1 : 0, doc.Open(path.c_str()));
    // The handle counts as open after a failed load as well, so IsOpen does not tell whether the
    // file was read; the result of Open does.
    EXPECT_EQ(1, doc.IsOpen());
    if (row.startsNew) {
        EXPECT_EQ(kNewDocumentXml, XmlOf(doc));
    } else {
        // The message has to quote the path exactly as the caller gave it.
        EXPECT_NE(std::string::npos, Text(doc.GetLastError()).find("cannot read '" + path + "'"))
            << Text(doc.GetLastError());
    }
    EXPECT_EQ(before, ListDir(dir.path()));
    EXPECT_EQ(kindBefore, IsFifo(path) ? "fifo" : IsDirectory(path) ? "folder" : "other");

    // A save never replaces anything but a regular file.
    EXPECT_EQ(0, doc.Save());
    EXPECT_EQ(before, ListDir(dir.path()));
    EXPECT_EQ(kindBefore, IsFifo(path) ? "fifo" : IsDirectory(path) ? "folder" : "other");
}

const NotRegularRow kNotRegular[] = {
    {"Folder",
     [](const TempDir& d) {
         MakeDir(d / "folder.xml");
         return d / "folder.xml";
     },
     true},
    {"Fifo",
     [](const TempDir& d) {
         MakeFifo(d / "pipe.xml");
         return d / "pipe.xml";
     },
     false},
    {"Socket",
     [](const TempDir& d) {
         MakeSocket(d / "s.xml");
         return d / "s.xml";
     },
     false},
    {"LinkToAFolder",
     [](const TempDir& d) {
         MakeDir(d / "folder");
         // A relative link target is resolved from the folder that holds the link, so this works
         // whatever the working folder is.
         MakeLink("folder", d / "link.xml");
         return d / "link.xml";
     },
     true},
    {"LinkToAFifo",
     [](const TempDir& d) {
         MakeFifo(d / "pipe");
         MakeLink("pipe", d / "link.xml");
         return d / "link.xml";
     },
     false},
};

// The row names contain letters alone, so they can serve directly as GoogleTest parameter names.
INSTANTIATE_TEST_SUITE_P(Kinds, NotARegularFile, testing::ValuesIn(kNotRegular),
                         [](const testing::TestParamInfo<NotRegularRow>& tested) { return tested.param.name; });

TEST(Existence, LinkToARegularFileIsFollowed) {
    TempDir dir;
    WriteFile(dir / "target.xml", "<target/>");
    MakeLink("target.xml", dir / "link.xml");
    CXMLDocment doc;
    EXPECT_EQ(1, doc.Open((dir / "link.xml").c_str()));
    // The file has no line break at its end; the newline comes from writing the document out as
    // text.
    EXPECT_EQ("<target/>\n", XmlOf(doc));
}

// ---------------------------------------------------------------------------
// A path is a file name, taken exactly as given
// ---------------------------------------------------------------------------

class PlainFileNames : public testing::Test {
protected:
    TempDir dir;
    // The member order matters. The working folder is set from dir, so dir must be constructed
    // first, and in reverse order cwd is destroyed before the folder it names.
    ScopedCwd cwd{dir.path()};
};

TEST_F(PlainFileNames, PathsThatLookLikeUrlsNameLocalFiles) {
    TempDir elsewhere;
    WriteFile(elsewhere / "abs.xml", "<absolute/>");
    WriteFile(elsewhere / "abs2.xml", "<absolute/>");
    struct Row {
        const char* name;
        std::string path;
        std::string folders;  // to create, relative to the working folder, for the save
    };
    const Row rows[] = {
        {"file URL", "file://" + elsewhere.path() + "/abs.xml", "file:" + elsewhere.path()},
        {"file URL, one slash", "file:" + elsewhere.path() + "/abs2.xml", "file:" + elsewhere.path()},
        {"http URL", "http://127.0.0.1:1/x.xml", "http:/127.0.0.1:1"},
        {"ftp URL", "ftp://127.0.0.1:1/x.xml", "ftp:/127.0.0.1:1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HangGuard guard;
        CXMLDocment doc;
        EXPECT_EQ(1, doc.Open(row.path.c_str()));
        EXPECT_EQ(kNewDocumentXml, XmlOf(doc)) << "the URL was fetched";
        // The second row uses the same folder as the first, which has created it by then, so the
        // failing save is expected only while the folder is absent.
        if (!Exists(row.folders)) {
            EXPECT_EQ(0, doc.Save()) << "no local folder of that name exists yet";
        }

        // With -p the missing parent folders are made as well, and a folder that already exists is
        // not an error, which the second row needs.
        ASSERT_EQ(0, std::system(("mkdir -p '" + row.folders + "'").c_str()));
        // Loading from text replaces the content but keeps the path stored by Open, so the Save
        // below still goes to row.path.
        ASSERT_EQ(1, doc.OpenXML("<local/>"));
        EXPECT_EQ(1, doc.Save());
        EXPECT_EQ("<local/>\n", ReadFile(row.path)) << "not written to the local file of that name";
        CXMLDocment again;
        EXPECT_EQ(1, again.Open(row.path.c_str()));
        EXPECT_EQ("<local/>\n", XmlOf(again));
    }
    // Had either file URL been resolved, the save would have replaced these two files.
    EXPECT_EQ("<absolute/>", ReadFile(elsewhere / "abs.xml"));
    EXPECT_EQ("<absolute/>", ReadFile(elsewhere / "abs2.xml"));
}

TEST_F(PlainFileNames, PercentEscapesAreNotDecoded) {
    // This is the file that decoding %20 would lead to. Open must miss it and start a new
    // document, and the save must leave it alone.
    WriteFile("a b.xml", "<decoded/>");
    CXMLDocment doc;
    EXPECT_EQ(1, doc.Open("a%20b.xml"));
    EXPECT_EQ(kNewDocumentXml, XmlOf(doc));
    ASSERT_EQ(1, doc.OpenXML("<escaped/>"));
    EXPECT_EQ(1, doc.Save());
    EXPECT_EQ("<escaped/>\n", ReadFile("a%20b.xml"));
    EXPECT_EQ("<decoded/>", ReadFile("a b.xml"));
}

TEST_F(PlainFileNames, DashIsAFileNameNotAStandardStream) {
    // Standard input offers a document, which must not be read.
    int pipeFds[2];
    ASSERT_EQ(0, ::pipe(pipeFds));
    const char offered[] = "<from-stdin/>";
    // The length leaves out the terminating null character. The few bytes fit into the pipe's
    // buffer, so the write does not wait for a reader. With the write end closed next, a reader
    // would reach the end of input rather than block.
    ASSERT_EQ(static_cast<ssize_t>(sizeof offered - 1), ::write(pipeFds[1], offered, sizeof offered - 1));
    ::close(pipeFds[1]);
    // The original standard input is kept under another descriptor, so that it can be put back at
    // the end of the test.
    int savedStdin = ::dup(STDIN_FILENO);
    ::dup2(pipeFds[0], STDIN_FILENO);
    ::close(pipeFds[0]);

    CXMLDocment doc;
    EXPECT_EQ(1, doc.Open("-"));
    EXPECT_EQ(kNewDocumentXml, XmlOf(doc)) << "standard input was read";
    EXPECT_FALSE(Exists("-")) << "Open created the file";
    ASSERT_EQ(1, doc.OpenXML("<dash/>"));
    {
        // Capturing is limited to the save, and it ends before the comparison so that a failure
        // message reaches the real output.
        OutputCapture capture(dir);
        EXPECT_EQ(1, doc.Save());
        capture.Restore();
        EXPECT_EQ("", capture.Stdout()) << "saved to standard output";
    }
    EXPECT_EQ("<dash/>\n", ReadFile("-"));
    CXMLDocment again;
    EXPECT_EQ(1, again.Open("-"));
    EXPECT_EQ("<dash/>\n", XmlOf(again));

    char rest[64];
    // Reading the full offered length shows that neither Open nor Save took a single byte from the
    // pipe.
    EXPECT_EQ(static_cast<ssize_t>(sizeof offered - 1), ::read(STDIN_FILENO, rest, sizeof rest))
        << "something consumed standard input";
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);
}

TEST_F(PlainFileNames, CompressedFilesAreNotDecompressed) {
    const unsigned char gzipped[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xb3, 0xa9,
                                     0xd2, 0xb7, 0x03, 0x00, 0x45, 0x50, 0xa2, 0x11, 0x04, 0x00, 0x00, 0x00};
    const std::string bytes(reinterpret_cast<const char*>(gzipped), sizeof gzipped);
    // The same bytes are stored under a plain name and under a .gz name, so neither the content
    // nor the extension may trigger decompression.
    WriteFile("z.xml", bytes);
    WriteFile("z.xml.gz", bytes);
    for (const char* name : {"z.xml", "z.xml.gz"}) {
        SCOPED_TRACE(name);
        CXMLDocment doc;
        // Taken as they stand, the bytes are not XML, so the load fails with a null root and an
        // error message, and the file stays unchanged.
        EXPECT_EQ(0, doc.Open(name));
        EXPECT_EQ(1, doc.GetRoot().IsNull());
        EXPECT_FALSE(doc.GetLastError().IsEmpty());
        EXPECT_EQ(bytes, ReadFile(name));
    }
}

// ---------------------------------------------------------------------------
// Nothing external is ever read
// ---------------------------------------------------------------------------

TEST(ExternalContent, IsNeverBroughtIn) {
    TempDir dir;
    WriteFile(dir / "secret.txt", kSecret);
    // The subset would leak in two ways, through an entity and through a default value for
    // attribute x, and both carry the marker.
    WriteFile(dir / "secret.dtd",
              std::string("<!ENTITY leak \"") + kSecret + "\"><!ATTLIST a x CDATA \"" + kSecret + "\">");
    const std::string abs = dir.path();
    struct Row {
        const char* name;
        std::string text;
        int result;
    };
    // The last field is the result expected from both Open and OpenXML. An entity that is declared
    // but not read leaves a loadable document. In the parameter entity row the declaration of leak
    // is never seen, and the load is expected to fail.
    const Row rows[] = {
        {"external entity, relative name", "<!DOCTYPE a [<!ENTITY e SYSTEM \"secret.txt\">]><a>&e;</a>", 1},
        {"external entity, absolute name", "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + abs + "/secret.txt\">]><a>&e;</a>", 1},
        {"external entity, file URL", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + abs + "/secret.txt\">]><a>[&e;]</a>",
         1},
        {"external entity inside an internal one",
         "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + abs + "/secret.txt\"><!ENTITY i \"(&e;)\">]><a>&i;</a>", 1},
        {"external parameter entity", "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + abs + "/secret.dtd\"> %p;]><a>&leak;</a>",
         0},
        {"external subset with a default attribute", "<!DOCTYPE a SYSTEM \"" + abs + "/secret.dtd\"><a/>", 1},
        // Well-formed: the entity may be declared in the subset, which is
        // never read; the reference stays a reference.
        {"external subset with an entity", "<!DOCTYPE a SYSTEM \"" + abs + "/secret.dtd\"><a>&leak;</a>", 1},
        {"XInclude",
         "<a xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + abs +
             "/secret.txt\" parse=\"text\"/></a>",
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The document lies beside the marker files, so a relative name such as secret.txt would
        // resolve if anything tried to read it.
        const std::string path = dir / "doc.xml";
        WriteFile(path, row.text);
        CXMLDocment fromFile;
        EXPECT_EQ(row.result, fromFile.Open(path.c_str())) << Text(fromFile.GetLastError());
        EXPECT_EQ(std::string::npos, XmlOf(fromFile).find(kSecret));
        // The same text is also loaded from memory, where the document has no file of its own. The
        // absolute names would still lead to the marker files from there.
        CXMLDocment fromText;
        EXPECT_EQ(row.result, fromText.OpenXML(row.text.c_str())) << Text(fromText.GetLastError());
        EXPECT_EQ(std::string::npos, XmlOf(fromText).find(kSecret));
        // A failed load gives no document whose attributes could be checked, so the remaining
        // steps are for rows that load.
        if (row.result == 1) {
            CXMLNode root = fromFile.GetRoot();
            CString value;
            // The result is 0 when the attribute is absent. Here x is declared in the external
            // subset alone, so finding it would mean that the subset had been read.
            EXPECT_EQ(0, root.GetAttribute("x", value)) << "a default attribute came from the external subset";
            EXPECT_EQ(1, fromFile.Save());
            EXPECT_EQ(std::string::npos, ReadFile(path).find(kSecret));
        }
    }
}

// ---------------------------------------------------------------------------
// A failed save leaves everything as it was
// ---------------------------------------------------------------------------

const char kOldContent[] = "<old>content that must survive</old>\n";

struct FailedSaveRow {
    const char* name;
    // Prepares the folder and the document; returns the result of the save.
    std::function<int(const TempDir&, CXMLDocment&)> save;
    // Set for rows that depend on permission bits, which do not hold root back.
    bool needsNonRoot;
};
void PrintTo(const FailedSaveRow& row, std::ostream* os) { *os << row.name; }

class FailedSave : public testing::TestWithParam<FailedSaveRow> {};

TEST_P(FailedSave, LeavesOldFilesIntactAndNoTemporaryFile) {
    const FailedSaveRow& row = GetParam();
    if (row.needsNonRoot && RunningAsRoot())
        GTEST_SKIP() << "running as root, which writes whatever the permission bits say";
    TempDir dir;
    // Both files exist before the row runs, so a save aimed at either of them has old content to
    // lose.
    WriteFile(dir / "doc.xml", kOldContent);
    MakeDir(dir / "sub");
    WriteFile(dir / "sub/doc.xml", kOldContent);

    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<new>content</new>"));
    HangGuard guard;
    EXPECT_EQ(0, row.save(dir, doc));
    EXPECT_EQ(kOldContent, ReadFile(dir / "doc.xml"));
    EXPECT_EQ(kOldContent, ReadFile(dir / "sub/doc.xml"));
    ::chmod((dir / "sub").c_str(), 0700);
    // A leftover temporary file is recognised by ".korvan-" in its name. Both folders are searched
    // because the rows save into either one.
    for (const std::string& folder : {dir.path(), dir / "sub"})
        for (const std::string& name : ListDir(folder))
            EXPECT_EQ(std::string::npos, name.find(".korvan-")) << "left behind: " << folder << "/" << name;
    // The rows that load another text put this content back before they return, so the comparison
    // holds for them as well.
    EXPECT_EQ("<new>content</new>\n", XmlOf(doc)) << "the document changed";
}

// Each row must make the save return 0. For EmptyStoredPath the document came from text and has no
// path. For NameTooLong, 300 characters exceed the 255 bytes that common file systems allow for
// one name.
const FailedSaveRow kFailedSaves[] = {
    {"MissingFolder", [](const TempDir& d, CXMLDocment& doc) { return doc.SaveAs((d / "no/such/doc.xml").c_str()); },
     false},
    {"TargetIsAFolder", [](const TempDir& d, CXMLDocment& doc) { return doc.SaveAs((d / "sub").c_str()); }, false},
    {"TargetIsAFolderWithATrailingSlash",
     [](const TempDir& d, CXMLDocment& doc) { return doc.SaveAs((d / "sub/").c_str()); }, false},
    {"EmptyStoredPath", [](const TempDir&, CXMLDocment& doc) { return doc.Save(); }, false},
    {"EmptyPath", [](const TempDir&, CXMLDocment& doc) { return doc.SaveAs(""); }, false},
    {"NameTooLong", [](const TempDir& d, CXMLDocment& doc) { return doc.SaveAs((d / std::string(300, 'n')).c_str()); },
     false},
    {"FileInPlaceOfAFolder",
     [](const TempDir& d, CXMLDocment& doc) { return doc.SaveAs((d / "doc.xml/inner.xml").c_str()); }, false},
    {"LinkIntoAMissingFolder",
     [](const TempDir& d, CXMLDocment& doc) {
         // The link points into a folder that does not exist, so following it finds no place to
         // write.
         MakeLink("nowhere/doc.xml", d / "link.xml");
         return doc.SaveAs((d / "link.xml").c_str());
     },
     false},
    {"LinkToAFolder",
     [](const TempDir& d, CXMLDocment& doc) {
         MakeLink("sub", d / "link.xml");
         return doc.SaveAs((d / "link.xml").c_str());
     },
     false},
    {"Fifo",
     [](const TempDir& d, CXMLDocment& doc) {
         MakeFifo(d / "pipe.xml");
         // The result is held back so that the kind of the entry can be checked after the save and
         // before the row returns.
         int result = doc.SaveAs((d / "pipe.xml").c_str());
         EXPECT_TRUE(IsFifo(d / "pipe.xml")) << "the FIFO was replaced";
         return result;
     },
     false},
    {"FailedLoadOverItsOwnFile",
     [](const TempDir& d, CXMLDocment& doc) {
         WriteFile(d / "bad.xml", "<bad>");
         // The load fails but leaves the path in the document. A Save that went ahead would
         // replace the user's damaged file with something that was never read from it.
         doc.Open((d / "bad.xml").c_str());
         int result = doc.Save();
         EXPECT_EQ("<bad>", ReadFile(d / "bad.xml"));
         doc.OpenXML("<new>content</new>");
         return result;
     },
     false},
    {"EncodingThatCannotBeWritten",
     [](const TempDir& d, CXMLDocment& doc) {
         doc.OpenXML("<?xml version='1.0' encoding='no-such-encoding'?><new>content</new>");
         // The target is the existing doc.xml, so the test's check of the old content shows
         // whether the failure came before the file was replaced.
         int result = doc.SaveAs((d / "doc.xml").c_str());
         doc.OpenXML("<new>content</new>");
         return result;
     },
     false},
    {"NameTheEncodingCannotHold",
     [](const TempDir& d, CXMLDocment& doc) {
         // The element name holds an a-umlaut. In text such a character can be written as a
         // character reference, but XML allows no references inside names, so the save has to
         // fail.
         doc.OpenXML("<?xml version='1.0' encoding='gb2312'?><new\xC3\xA4/>");
         int result = doc.SaveAs((d / "sub/doc.xml").c_str());
         doc.OpenXML("<new>content</new>");
         return result;
     },
     false},
    {"ReadOnlyFolder",
     [](const TempDir& d, CXMLDocment& doc) {
         ::chmod((d / "sub").c_str(), 0500);
         // With mode 0500 the owner can list and enter the folder but cannot create or rename
         // entries in it, so no new file can take the place of doc.xml. The test gives the rights
         // back afterwards.
         return doc.SaveAs((d / "sub/doc.xml").c_str());
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Causes, FailedSave, testing::ValuesIn(kFailedSaves),
                         [](const testing::TestParamInfo<FailedSaveRow>& tested) { return tested.param.name; });

TEST(FailedSaveMidway, WriteErrorLeavesTheOldFileAndNoTemporaryFile) {
    // A file size limit makes a write fail part of the way through, as a full
    // disk would. SIGXFSZ is ignored so that the write reports EFBIG instead.
    TempDir dir;
    const std::string path = dir / "doc.xml";
    WriteFile(path, kOldContent);
    std::string big = "<big>";
    // Each item is 17 bytes, so the text comes to 340,011 bytes with its outer tags, far above the
    // limit of 4096 set below.
    for (int i = 0; i < 20000; ++i) big += "<item>text</item>";
    big += "</big>";
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML(big.c_str()));

    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // The default action of SIGXFSZ ends the process, so it must be ignored before the limit takes
    // effect. The previous action is kept to be put back.
    ASSERT_EQ(0, ::sigaction(SIGXFSZ, &ignore, &previous));
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    rlimit small = saved;
    // The soft limit alone is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    // The result is stored and checked later, after the limit and the signal action are restored,
    // because the limit covers whatever the process writes to files, including test output.
    const int result = doc.SaveAs(path.c_str());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(0, result);
    EXPECT_EQ(kOldContent, ReadFile(path));
    // The listing must be exact: the old file is there and no partly written one lies beside it.
    EXPECT_EQ((std::set<std::string>{"doc.xml"}), ListDir(dir.path()));
    // The same document saves once the limit is gone.
    EXPECT_EQ(1, doc.SaveAs(path.c_str()));
    EXPECT_EQ(big + "\n", ReadFile(path));
}

// A file in an encoding other than UTF-8 is converted as it is written, and
// written again from the start where a character has no place in the
// encoding and becomes a reference. Past the first megabyte, which has
// reached the file by then, the file holds only the second writing.
TEST(SaveInADeclaredEncoding, ACharacterFarIntoTheDocumentIsWrittenInTheEncoding) {
    // The padding is 1,572,864 letters, which puts the body beyond the first megabyte. It is plain
    // ASCII, so its bytes are the same in the four encodings below.
    const std::string pad = "<!--" + std::string(1536 * 1024, 'p') + "-->\n";
    // The first body mixes characters that some of the encodings can hold and others cannot. The
    // second has nothing to convert, so it covers the case with no second writing.
    const char* const bodies[] = {
        "<a x=\"\xC3\xA9\">\xC3\xA9\xE4\xB8\xAD\xC3\xA4</a>\n",  // e-acute, a Chinese character, a-umlaut
        "<a x=\"1\">ascii &amp; only</a>\n",
    };
    const char* const encodings[] = {"gb2312", "ISO-8859-1", "US-ASCII", "UTF-8"};
    for (const char* encoding : encodings) {
        for (const char* body : bodies) {
            SCOPED_TRACE(std::string(encoding) + ": " + body);
            const std::string declaration = std::string("<?xml version='1.0' encoding='") + encoding + "'?>\n";
            TempDir dir;
            CXMLDocment shortDoc, longDoc;
            ASSERT_EQ(1, shortDoc.OpenXML((declaration + body).c_str()));
            ASSERT_EQ(1, longDoc.OpenXML((declaration + pad + body).c_str()));
            ASSERT_EQ(1, shortDoc.SaveAs((dir / "short.xml").c_str()));
            ASSERT_EQ(1, longDoc.SaveAs((dir / "long.xml").c_str()));
            std::string expected = ReadFile(dir / "short.xml");
            // The short file serves as the yardstick: the long one must equal it with the padding
            // inserted after the declaration. This relies on the saved declaration line having as
            // many bytes as the one that was loaded.
            expected.insert(declaration.size(), pad);
            // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both of
            // them, about 1.5 MB each, when they differ.
            EXPECT_TRUE(expected == ReadFile(dir / "long.xml"));
            EXPECT_EQ((std::set<std::string>{"short.xml", "long.xml"}), ListDir(dir.path()));
        }
    }
}

// ---------------------------------------------------------------------------
// A save through a link replaces the file the link names
// ---------------------------------------------------------------------------

TEST(SaveThroughLink, ReplacesTheTargetAndKeepsTheLink) {
    struct Row {
        const char* name;
        std::function<std::string(const TempDir&)> link;  // makes the links, returns the path to save to
        // This names the file whose content must change, which is where the links finally lead.
        const char* target;                               // relative to the folder
    };
    const Row rows[] = {
        {"relative link",
         [](const TempDir& d) {
             MakeLink("doc.xml", d / "link.xml");
             return d / "link.xml";
         },
         "doc.xml"},
        {"absolute link",
         [](const TempDir& d) {
             MakeLink(d / "doc.xml", d / "link.xml");
             return d / "link.xml";
         },
         "doc.xml"},
        {"chain of two links",
         [](const TempDir& d) {
             MakeLink("doc.xml", d / "first.xml");
             MakeLink("first.xml", d / "link.xml");
             return d / "link.xml";
         },
         "doc.xml"},
        {"link into another folder",
         [](const TempDir& d) {
             MakeLink("sub/doc.xml", d / "link.xml");
             return d / "link.xml";
         },
         "sub/doc.xml"},
        {"relative link inside another folder",
         [](const TempDir& d) {
             // The target is relative to sub, where the link lies, so it means doc.xml in the top
             // folder. Resolving it from the working folder would miss the file.
             MakeLink("../doc.xml", d / "sub/link.xml");
             return d / "sub/link.xml";
         },
         "doc.xml"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        WriteFile(dir / "doc.xml", kOldContent);
        MakeDir(dir / "sub");
        WriteFile(dir / "sub/doc.xml", kOldContent);
        const std::string link = row.link(dir);
        // The text of the link is recorded as well, since a link could still reach the right file
        // after being rewritten, for example from a relative target to an absolute one.
        const std::string linkText = LinkTarget(link);
        auto top = ListDir(dir.path());
        auto sub = ListDir(dir / "sub");

        CXMLDocment doc;
        ASSERT_EQ(1, doc.Open(link.c_str()));
        EXPECT_EQ("<old>content that must survive</old>\n", XmlOf(doc));
        // The path given to Open stays in force, so the Save below goes through the link.
        ASSERT_EQ(1, doc.OpenXML("<new/>"));
        EXPECT_EQ(1, doc.Save());

        EXPECT_TRUE(IsSymlink(link));
        EXPECT_EQ(linkText, LinkTarget(link));
        // The target is read directly and then through the link. Together with the unchanged
        // listings, this shows that the file was replaced where it lies and that nothing was added
        // beside the link.
        EXPECT_EQ("<new/>\n", ReadFile(dir / row.target));
        EXPECT_EQ("<new/>\n", ReadFile(link));
        EXPECT_EQ(top, ListDir(dir.path()));
        EXPECT_EQ(sub, ListDir(dir / "sub"));
    }
}

// ---------------------------------------------------------------------------
// Permission bits
// ---------------------------------------------------------------------------

TEST(SavePermissions, NewFileGetsTheUsualModeLessTheUmask) {
    // The expected mode is 0666 with the umask's bits taken away; 027, for example, leaves 0640.
    const struct {
        mode_t umask;
        mode_t mode;
    } rows[] = {{022, 0644}, {077, 0600}, {027, 0640}, {0, 0666}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << row.umask);
        TempDir dir;
        const std::string path = dir / "doc.xml";
        // The umask applies to the whole process, so it is set for the scope of one row. The
        // folder is created before it, and so does not depend on the row's value.
        ScopedUmask mask(row.umask);
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML("<new/>"));
        EXPECT_EQ(1, doc.SaveAs(path.c_str()));
        EXPECT_EQ(row.mode, ModeOf(path));
    }
}

// ---------------------------------------------------------------------------
// Nothing is ever printed
// ---------------------------------------------------------------------------

TEST(Silence, EveryBadInputLeavesStandardOutputAndErrorEmpty) {
    TempDir dir;
    WriteFile(dir / "secret.txt", kSecret);
    WriteFile(dir / "secret.dtd", "<!ENTITY leak \"x\">");
    MakeFifo(dir / "pipe.xml");
    MakeDir(dir / "folder");
    // The result is 300 nested elements, deeper than the 256 levels libxml2 accepts by default.
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<d>";
    for (int i = 0; i < 300; ++i) deep += "</d>";
    // Entity a is ten characters long, and each entity from b to j refers ten times to the one
    // before it. Fully expanded, &j; would be 10 times 10 to the ninth, or ten billion characters,
    // from a text of less than a kilobyte.
    std::string bomb = "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'j'; ++c) {
        bomb += std::string("<!ENTITY ") + c + " \"";
        // Subtracting from a char gives an int, and the cast turns it back into a letter.
        for (int i = 0; i < 10; ++i) bomb += std::string("&") + static_cast<char>(c - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><a>&j;</a>";

    // The results of loading these texts are not looked at. What counts is that no step prints,
    // whether the text is refused or accepted.
    const std::vector<std::string> badTexts = {
        "",
        " ",
        "<a>",
        "<a></b>",
        "<a x=1/>",
        "<a>&nope;</a>",
        "<a/><b/>",
        "<a>\xFF\xFE</a>",
        "<?xml version='1.0' encoding='no-such-encoding'?><a/>",
        "<?xml version='9.9'?><a/>",
        "<a xmlns:p='urn:p'><q:b/></a>",
        "<a>\x01</a>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + dir.path() + "/secret.txt\">]><a>&e;</a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + dir.path() + "/secret.dtd\"> %p;]><a>&leak;</a>",
        "<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/a.dtd\"><a/>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"http://127.0.0.1:1/e\">]><a>&e;</a>",
        deep,
        bomb,
    };
    // Some of these are malformed, one uses a prefix that is not declared, and "1+1" and
    // "string(/)" are valid XPath that gives a number and a string instead of nodes.
    const std::vector<std::string> badExpressions = {"", "///", "foo(", "p:x", "1+1", "string(/)", "/a[", "@@"};
    // Relative names land in the test's own folder.
    const std::vector<std::string> badPaths = {dir / "folder",
                                               dir / "pipe.xml",
                                               dir / "no/such/file.xml",
                                               "",
                                               "-",
                                               "http://127.0.0.1:1/x.xml",
                                               "file:///nonexistent-korvan/x.xml"};

    // The folder is changed before the calls because "-", "in.xml"-style names and URL-like paths
    // are ordinary file names, and relative ones resolve here.
    ScopedCwd cwd(dir.path());
    OutputCapture capture(dir);
    {
        // The inner block ends before capturing does, so the destructors of the documents run
        // while output is still being captured.
        HangGuard guard;
        for (const std::string& text : badTexts) {
            CXMLDocment doc;
            doc.OpenXML(text.c_str());
            doc.GetLastError();
            CString xml;
            doc.GetXML(xml);
            doc.SaveAs((dir / "out.xml").c_str());
            // The same text is then loaded from a file, so both ways of loading are covered, each
            // followed by a save that may fail.
            WriteFile(dir / "in.xml", text);
            doc.Open((dir / "in.xml").c_str());
            doc.GetLastError();
            doc.Save();
        }
        CXMLDocment doc;
        doc.OpenXML("<a><b/></a>");
        for (const std::string& expression : badExpressions) {
            doc.SelectSingleNode(expression.c_str());
            doc.SelectNodes(expression.c_str());
            doc.GetRoot().GetChild(expression.c_str());
        }
        for (const std::string& path : badPaths) {
            CXMLDocment other;
            other.Open(path.c_str());
            other.GetLastError();
            // The well-formed document is used for saving, so a failure comes from the path and
            // not from the content.
            doc.SaveAs(path.c_str());
        }
        CXMLDocment device;
        device.Open("/dev/null");
        doc.Save();
        // The a-umlaut stands in a name and in a comment, two places where XML does not allow a
        // character reference to take its place.
        doc.OpenXML("<?xml version='1.0' encoding='gb2312'?><a\xC3\xA4><!--\xC3\xA4--></a\xC3\xA4>");
        doc.SaveAs((dir / "gb.xml").c_str());
        // The first call passes a name that starts with a digit, and the second a control
        // character as the value; XML 1.0 allows neither.
        doc.CreateRoot("1bad", "");
        doc.CreateRoot("ok", "\x01");
        CXMLDocment stranger;
        stranger.OpenXML("<s/>");
        CXMLNode strangerRoot = stranger.GetRoot();
        // The child belongs to another document, and the call may raise an error. The exception is
        // accepted here because this test is about output alone.
        try {
            doc.GetRoot().RemoveChild(strangerRoot);
        } catch (const _com_error&) {
        }
        // The calls from here on run on a closed and then a cleared document, states in which an
        // error message might also be printed.
        doc.Close();
        doc.Save();
        doc.Clear();
        CString xml;
        doc.GetXML(xml);
    }
    // Output has to be restored before the comparisons, or their failure messages would go into
    // the capture.
    capture.Restore();
    EXPECT_EQ("", capture.Stdout());
    EXPECT_EQ("", capture.Stderr());
}

// A host that uses libxml2 itself keeps its own error handlers: the library
// collects its errors with handlers of its own and puts the host's back. The
// host's libxml2 is the one the library loaded, reached here through dlsym so
// that the test needs no libxml2 headers.
namespace host_libxml2 {
using StructuredHandler = void (*)(void*, void*);
using GenericHandler = void (*)(void*, const char*, ...);
// The counters show whether an error reached the host. They must still be 0 after the library's
// work and above 0 after the host's own parse.
int g_structured = 0;
int g_generic = 0;
void OnStructured(void*, void*) { ++g_structured; }
void OnGeneric(void*, const char*, ...) { ++g_generic; }
}  // namespace host_libxml2

TEST(Silence, HostLibxml2HandlersAreLeftAsTheyWere) {
    using namespace host_libxml2;
    // libxml2 2.14 and later are libxml2.so.16.
    void* lib = ::dlopen("libxml2.so.2", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so the test
    // cannot bring in a second engine by mistake.
    if (lib == nullptr) lib = ::dlopen("libxml2.so.16", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) GTEST_SKIP() << "neither libxml2.so.2 nor libxml2.so.16 is the library's engine here";
    // Without the headers the signatures are written out by hand. They must match those of
    // libxml2, because a cast from dlsym is not checked by the compiler.
    auto setStructured =
        reinterpret_cast<void (*)(void*, StructuredHandler)>(::dlsym(lib, "xmlSetStructuredErrorFunc"));
    auto setGeneric = reinterpret_cast<void (*)(void*, GenericHandler)>(::dlsym(lib, "xmlSetGenericErrorFunc"));
    // These accessors return the address of the current thread's variable, not its value, which is
    // why the checks below dereference the result of the call.
    auto structured = reinterpret_cast<StructuredHandler* (*)()>(::dlsym(lib, "__xmlStructuredError"));
    auto structuredContext = reinterpret_cast<void** (*)()>(::dlsym(lib, "__xmlStructuredErrorContext"));
    auto generic = reinterpret_cast<GenericHandler* (*)()>(::dlsym(lib, "__xmlGenericError"));
    auto genericContext = reinterpret_cast<void** (*)()>(::dlsym(lib, "__xmlGenericErrorContext"));
    auto readMemory =
        reinterpret_cast<void* (*)(const char*, int, const char*, const char*, int)>(::dlsym(lib, "xmlReadMemory"));
    auto freeDoc = reinterpret_cast<void (*)(void*)>(::dlsym(lib, "xmlFreeDoc"));
    // dlsym gives null for a symbol the library does not export, so the pointers are checked
    // before the first call through them.
    ASSERT_TRUE(setStructured && setGeneric && structured && structuredContext && generic && genericContext &&
                readMemory && freeDoc);

    // The addresses of these two variables serve as handler contexts. They differ from each other
    // and from null, so a context that was lost or swapped would be noticed.
    int structuredMark = 0, genericMark = 0;
    setStructured(&structuredMark, &OnStructured);
    setGeneric(&genericMark, &OnGeneric);
    {
        TempDir dir;
        CXMLDocment doc;
        // The calls provoke errors in several places: parsing from text and from a file,
        // evaluating XPath, handling encodings and saving. Each is a point where the host's
        // handlers could be left replaced.
        doc.OpenXML("<a><b></a>");
        doc.OpenXML("<!DOCTYPE a [<!ENTITY e SYSTEM \"/nonexistent\">]><a>&e;</a>");
        doc.SelectSingleNode("///");
        doc.SelectNodes("p:x");
        WriteFile(dir / "bad.xml", "<?xml version='1.0' encoding='gb2312'?><a>\xFF\xFF</a>");
        doc.Open((dir / "bad.xml").c_str());
        doc.OpenXML("<?xml version='1.0' encoding='no-such-encoding'?><a/>");
        doc.SaveAs((dir / "x.xml").c_str());
        doc.SaveAs((dir / "no/such/x.xml").c_str());
    }
    // The handler and its context are separate variables in libxml2, so both have to be put back.
    EXPECT_EQ(&OnStructured, *structured());
    EXPECT_EQ(&structuredMark, *structuredContext());
    EXPECT_EQ(&OnGeneric, *generic());
    EXPECT_EQ(&genericMark, *genericContext());
    EXPECT_EQ(0, g_structured) << "the library's errors reached the host's handler";
    EXPECT_EQ(0, g_generic) << "the library's errors reached the host's handler";

    // The host's handler still works for the host's own parses.
    void* parsed = readMemory("<a>", 3, nullptr, nullptr, 0);
    // A document may come back even after an error, depending on how the parser is set to recover,
    // so it is freed only if there is one.
    if (parsed) freeDoc(parsed);
    EXPECT_GT(g_structured, 0);

    // The contexts point at local variables of this test, so the handlers must be cleared before
    // it returns.
    setStructured(nullptr, nullptr);
    setGeneric(nullptr, nullptr);
}

// The same for the thread's buffer allocation scheme, which the library
// changes while it evaluates an expression on the releases that let it.
TEST(Silence, HostLibxml2BufferSchemeIsLeftAsItWas) {
    void* lib = ::dlopen("libxml2.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) lib = ::dlopen("libxml2.so.16", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) GTEST_SKIP() << "neither libxml2.so.2 nor libxml2.so.16 is the library's engine here";
    auto setScheme = reinterpret_cast<void (*)(int)>(::dlsym(lib, "xmlSetBufferAllocationScheme"));
    auto getScheme = reinterpret_cast<int (*)()>(::dlsym(lib, "xmlGetBufferAllocationScheme"));
    ASSERT_TRUE(setScheme && getScheme);
    const int hybrid = 4;  // XML_BUFFER_ALLOC_HYBRID
    setScheme(hybrid);
    // The scheme is read back instead of assumed to be 4, because a release may ignore the
    // request. The check at the end then holds for either behaviour.
    const int host = getScheme();
    {
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML("<r><e>a<b/>b</e><e>ab</e></r>"));
        // The comparison uses the whole text of an element. In the first e the pieces a and b on
        // either side of the empty child join to "ab", so both elements match.
        EXPECT_EQ(2, doc.SelectNodes("//e[. = 'ab']").GetCount());
        // This expression breaks off in the middle, so the scheme must also be put back when an
        // evaluation fails.
        EXPECT_TRUE(doc.SelectNodes("//e[string(/) = ").IsNull());
    }
    EXPECT_EQ(host, getScheme());
    // The scheme would otherwise stay in force on this thread for the tests that run later.
    setScheme(1);  // XML_BUFFER_ALLOC_EXACT, libxml2's default
}

}  // namespace
