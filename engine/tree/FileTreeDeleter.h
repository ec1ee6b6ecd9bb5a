// Freeing a found-file tree, and the tree of deleted files made from a scan's tree by moving its
// nodes. Both walk without recursion (a damaged volume can nest folders to any depth).
#pragma once

class CFileNode;

// Deletes every node of a tree and each node's properties, children before their parent.
void DeleteFileTree(CFileNode* pRoot);

// Moves the files of pSource's tree, under the folders that lead to them, below pTarget;
// true when something was moved. What is not moved stays under pSource's root, to be freed with it.
bool MoveDeletedFiles(CFileNode* pSource, CFileNode* pTarget);
