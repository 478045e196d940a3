// The private implementation that CXMLDocment handles share.
//
// Sharing: copies and assignments of a CXMLDocment point to one
// Ci_XMLDocment, which counts its handles. Copying takes a count; assignment
// takes the source's count before it drops its own, so self-assignment and
// assignment between sharing handles change nothing. The last handle to go
// destroys the implementation, which releases its engine document. Node and
// list handles hold their own engine references, so they outlive all of it.
#ifndef KORVAN_DOCUMENT_DOCUMENT_IMPL_H
#define KORVAN_DOCUMENT_DOCUMENT_IMPL_H

#include "Korvan.h"
#include "engine/Engine.h"

class Ci_XMLDocment {
public:
    Ci_XMLDocment() = default;
    virtual ~Ci_XMLDocment();
    Ci_XMLDocment(const Ci_XMLDocment&) = delete;
    Ci_XMLDocment& operator=(const Ci_XMLDocment&) = delete;

    void AddHandle() { ++m_handles; }
    // Destroys the implementation when the last handle lets go.
    void ReleaseHandle() {
        if (--m_handles == 0) delete this;
    }

    int Open(const CString& path);
    int OpenXML(const CString& xml);
    int GetXML(CString& xml);
    int Save();
    int SaveAs(const CString& path);
    int IsOpen() const { return m_document ? 1 : 0; }
    int Close();
    int Clear();
    CString GetLastError();

    CXMLNode GetRoot();
    CXMLNode CreateRoot(const CString& name, const CString& text);
    CXMLNode SelectSingleNode(const CString& expression);
    CXMLNodes SelectNodes(const CString& expression);

private:
    // Releases the document held so far and creates a new, empty one.
    bool CreateEngineDocument();
    int SaveTo(const CString& path);

    CString m_path;                                            // as the host gave it to Open
    korvan::engine::Ref<korvan::engine::Document> m_document;  // none while Closed
    int m_handles = 1;
};

#endif
