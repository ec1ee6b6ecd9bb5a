#include "FileTreeDeleter.h"

#include <vector>

#include "EngineMemory.h"
#include "FileNode.h"
#include "FileProperties.h"
#include "FileTreeWalk.h"

// Frees every node of a tree with its properties. No node's destructor looks at another node,
// so each goes as soon as the walk has read its links.
void DeleteFileTree(CFileNode* pRoot)
{
    ForEachFileNodeDepthFirst(pRoot, [](CFileNode* pNode) {
        delete pNode->GetProperties();
        DestroyFileNode(pNode);
    });
}

namespace {

bool IsUnreadFolder(CFileNode* pNode)
{
    IFileProperties* pProperties = pNode->GetProperties();
    return pProperties != nullptr && pProperties->GetContentMark() == CONTENT_MARK_UNREADABLE;
}

} // namespace

bool MoveDeletedFiles(CFileNode* pSource, CFileNode* pTarget)
{
    // Depth first over the source, with an explicit stack instead of recursion. The found tree is
    // not needed once this tree is made, so its nodes are moved rather than copied: a file is
    // relinked under its folder's node in this tree, and a folder's own node is reused for it and
    // linked into its parent only once its own walk has kept something. The links, their order
    // (each node goes to the front of its new list, as it would be added by a copy) and the
    // properties are those a copy would have. What is not kept (folders with no file below them,
    // nodes without properties) goes back under pSource's root with its properties, to be freed
    // with it: every node and every properties object stays in exactly one tree.
    struct FRAME {
        CFileNode* pTarget;    // the node being filled
        CFileNode* pNextChild; // next source child to look at (its list is detached)
        bool bKept;            // something was added to pTarget
    };
    if (pSource == nullptr || pTarget == nullptr)
        return false;
    // A node that is the root of its own file system answers for its subtree's partition; in
    // this tree it is a plain folder or file, so it gives its properties to a plain node.
    auto takeNode = [pSource](CFileNode* pNode) {
        pNode->SetExtraData(nullptr);
        if (!pNode->IsFileSystemNode())
            return pNode;
        CFileNode* pPlain = CreateFileNode();
        pPlain->SetProperties(pNode->GetProperties());
        pNode->SetProperties(nullptr);
        pSource->AddChild(pNode);
        return pPlain;
    };
    std::vector<FRAME, CEngineAllocator<FRAME>> stack;
    stack.push_back(FRAME{pTarget, pSource->DetachChildren(), false});
    for (;;) {
        FRAME& frame = stack.back();
        if (frame.pNextChild == nullptr) {
            const FRAME done = frame;
            stack.pop_back();
            if (stack.empty())
                return done.bKept;
            FRAME& parent = stack.back();
            // A folder whose entries could not all be read is kept without files: it says what
            // is missing.
            if (done.bKept || IsUnreadFolder(done.pTarget)) {
                parent.pTarget->AddChild(done.pTarget);
                parent.bKept = true;
            } else {
                pSource->AddChild(done.pTarget);
            }
            continue;
        }
        CFileNode* pChild = frame.pNextChild;
        frame.pNextChild = pChild->GetNextSibling();
        IFileProperties* pProperties = pChild->GetProperties();
        if (pChild->GetFirstChild() != nullptr) {
            CFileNode* pChildren = pChild->DetachChildren();
            stack.push_back(FRAME{takeNode(pChild), pChildren, false});
        } else if (pProperties != nullptr &&
                   ((pProperties->GetAttributes() & FILE_ATTR_DIRECTORY) == 0 || IsUnreadFolder(pChild))) {
            frame.pTarget->AddChild(takeNode(pChild));
            frame.bKept = true;
        } else {
            pSource->AddChild(pChild);
        }
    }
}
