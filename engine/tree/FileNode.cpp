/*
 * Links found-file nodes into a tree of parent, first-child and next-sibling pointers, and answers
 * partition and file-system questions by climbing to the nearest ancestor whose IsFileSystemNode
 * is TRUE. Plain nodes refuse Save and Load.
 */
#include "FileNode.h"

CFileNode::CFileNode()
    : m_pParent(nullptr), m_pFirstChild(nullptr), m_pNextSibling(nullptr), m_pProperties(nullptr), m_pExtraData(nullptr)
{
}

CFileNode::~CFileNode()
{
    m_pParent = nullptr;
    m_pFirstChild = nullptr;
    m_pNextSibling = nullptr;
    m_pProperties = nullptr;
    m_pExtraData = nullptr;
}

BOOL CFileNode::IsFileSystemNode() const
{
    return FALSE;
}

BOOL CFileNode::GetPartitionInfo(uint64_t* pullStartSector, int32_t* pnSectorsPerCluster) const
{
    // Iterative climb: trees from damaged disks can be very deep.
    for (const CFileNode* pNode = m_pParent; pNode != nullptr; pNode = pNode->m_pParent) {
        // The search starts at the parent: a file-system node answers from its own override and
        // never reaches this loop.
        if (pNode->IsFileSystemNode())
            return pNode->GetPartitionInfo(pullStartSector, pnSectorsPerCluster);
    }
    if (pullStartSector)
        *pullStartSector = 0;
    if (pnSectorsPerCluster)
        *pnSectorsPerCluster = 0;
    return FALSE;
}

int32_t CFileNode::GetFileSystemKind() const
{
    for (const CFileNode* pNode = m_pParent; pNode != nullptr; pNode = pNode->m_pParent) {
        if (pNode->IsFileSystemNode())
            return pNode->GetFileSystemKind();
    }
    return FILE_SYSTEM_UNKNOWN;
}

BOOL CFileNode::Save(IDataStream*)
{
    return FALSE;
}

BOOL CFileNode::Load(IDataStream*)
{
    return FALSE;
}

CFileNode* CFileNode::AddChild(CFileNode* pChild)
{
    if (pChild == nullptr)
        return nullptr;
    pChild->m_pParent = this;
    // Prepending makes the list the reverse of the order of adding: A then B gives B, A. pChild is
    // not unlinked from any list it is in already.
    pChild->m_pNextSibling = m_pFirstChild;
    m_pFirstChild = pChild;
    return pChild;
}

BOOL CFileNode::RemoveChild(CFileNode* pChild)
{
    if (pChild == nullptr || pChild->m_pParent != this)
        return FALSE;
    // Walking the address of each link lets the head and a middle node be unlinked by the same
    // assignment.
    CFileNode** ppLink = &m_pFirstChild;
    while (*ppLink != nullptr && *ppLink != pChild)
        ppLink = &(*ppLink)->m_pNextSibling;
    if (*ppLink == nullptr)
        return FALSE;
    *ppLink = pChild->m_pNextSibling;
    pChild->m_pParent = nullptr;
    pChild->m_pNextSibling = nullptr;
    return TRUE;
}

CFileNode* CreateFileNode()
{
    return new CFileNode();
}

void DestroyFileNode(CFileNode* pNode)
{
    delete pNode;
}
