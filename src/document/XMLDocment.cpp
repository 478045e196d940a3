// CXMLDocment: a handle that shares one Ci_XMLDocment with its copies.
//
// Memory running out counts as an engine failure: the operations that catch
// engine failures return 0 (or a null handle) for it, those that let them
// through raise _com_error with E_OUTOFMEMORY. Construction, copying,
// assignment and destruction never throw; a handle whose implementation
// could not be allocated holds no document and cannot open one.
#include <new>

#include "Korvan.h"
#include "document/DocumentImpl.h"

using korvan::engine::RaiseOutOfMemory;

CXMLDocment::CXMLDocment() : m_pImpl(new (std::nothrow) Ci_XMLDocment) {}

CXMLDocment::CXMLDocment(CString path) : m_pImpl(new (std::nothrow) Ci_XMLDocment) {
    try {
        Open(std::move(path));
    } catch (...) {
        // No object comes into being: free the implementation again.
        if (m_pImpl) m_pImpl->ReleaseHandle();
        throw;
    }
}

CXMLDocment::CXMLDocment(const CXMLDocment& other) : m_pImpl(other.m_pImpl) {
    if (m_pImpl) m_pImpl->AddHandle();
}

CXMLDocment::~CXMLDocment() {
    if (m_pImpl) m_pImpl->ReleaseHandle();
}

// Self-assignment, and assignment between handles that already share, take
// the first test and change nothing.
CXMLDocment& CXMLDocment::operator=(const CXMLDocment& other) {  // NOLINT(bugprone-unhandled-self-assignment)
    if (m_pImpl != other.m_pImpl) {
        if (other.m_pImpl) other.m_pImpl->AddHandle();
        Ci_XMLDocment* previous = m_pImpl;
        m_pImpl = other.m_pImpl;
        if (previous) previous->ReleaseHandle();
    }
    return *this;
}

int CXMLDocment::Open(CString path) try { return m_pImpl ? m_pImpl->Open(path) : 0; } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();  // only the new-document branch lets failures through
}

int CXMLDocment::OpenXML(CString xml) try {
    return m_pImpl ? m_pImpl->OpenXML(xml) : 0;
} catch (const std::bad_alloc&) {
    return 0;
}

int CXMLDocment::GetXML(CString& xml) try {
    xml.Empty();
    return m_pImpl ? m_pImpl->GetXML(xml) : 0;
} catch (const std::bad_alloc&) {
    xml.Empty();
    return 0;
}

int CXMLDocment::Save() try { return m_pImpl ? m_pImpl->Save() : 0; } catch (const std::bad_alloc&) {
    return 0;
}

int CXMLDocment::SaveAs(CString path) try {
    return m_pImpl ? m_pImpl->SaveAs(path) : 0;
} catch (const std::bad_alloc&) {
    return 0;
}

int CXMLDocment::IsOpen() { return m_pImpl ? m_pImpl->IsOpen() : 0; }

int CXMLDocment::Close() { return m_pImpl ? m_pImpl->Close() : 1; }

int CXMLDocment::Clear() try { return m_pImpl ? m_pImpl->Clear() : 0; } catch (const std::bad_alloc&) {
    return 0;
}

CString CXMLDocment::GetLastError() try {
    if (!m_pImpl) return CString();
    return m_pImpl->GetLastError();
} catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
}

CXMLNode CXMLDocment::GetRoot() try {
    if (!m_pImpl) return CXMLNode();
    return m_pImpl->GetRoot();
} catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
}

CXMLNode CXMLDocment::CreateRoot(CString name, CString text) try {
    if (!m_pImpl) return CXMLNode();
    return m_pImpl->CreateRoot(name, text);
} catch (const std::bad_alloc&) {
    return CXMLNode();
}

CXMLNode CXMLDocment::SelectSingleNode(CString expression) try {
    if (!m_pImpl) return CXMLNode();
    return m_pImpl->SelectSingleNode(expression);
} catch (const std::bad_alloc&) {
    return CXMLNode();
}

CXMLNodes CXMLDocment::SelectNodes(CString expression) try {
    if (!m_pImpl) return CXMLNodes();
    return m_pImpl->SelectNodes(expression);
} catch (const std::bad_alloc&) {
    return CXMLNodes();
}
