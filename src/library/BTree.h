/*
 * Keeps object pointers sorted by key in a tree whose leaves all hang at the same depth. Add walks
 * down from the root, splitting full nodes on the way, and Remove merges nodes that have become
 * too small on the way back up. Both rely on an inner node's key being the largest key below it,
 * because the searches use it to choose a branch. Siblings form a doubly linked list, which the
 * ordered walks follow. Nodes come from one block allocator, and the objects are never deleted
 * here.
 */
#ifndef TW_LIBRARY_BTREE_H
#define TW_LIBRARY_BTREE_H

#include "library/BlockAlloc.h"

// One node of a koBTree: leaves carry an object, inner nodes children.
template <class objType, class keyType>
class koBTreeNode {
public:
    keyType key;      // leaf: the object's key; inner node: largest key below it
    objType* object;  // non-null only in leaves
    koBTreeNode* parent;
    koBTreeNode* next;  // next sibling
    koBTreeNode* prev;  // previous sibling
    int numChildren;
    koBTreeNode* firstChild;
    koBTreeNode* lastChild;
};

// A B-tree that keeps objects ordered by key; equal keys are allowed.
// Objects added must not be null: a non-null object marks a leaf.
template <class objType, class keyType, int maxChildrenPerNode>
class koBTree {
public:
    typedef koBTreeNode<objType, keyType> node_t;

    koBTree() : root(nullptr) {
        // With a limit of 3, a full node would split into 1 and 2 children, and Remove does not
        // let a node below the root keep a single child.
        static_assert(maxChildrenPerNode >= 4, "nodes split in halves of two or more");
    }
    ~koBTree() { Shutdown(); }
    koBTree(const koBTree&) = delete;
    koBTree& operator=(const koBTree&) = delete;

    void Init();
    void Shutdown();

    // The returned leaf is the handle that Remove wants. Splits and merges relink nodes without
    // copying them, so it stays valid until it is removed or the tree is shut down.
    node_t* Add(objType* object, keyType key);
    void Remove(node_t* node);

    // The object of the leftmost leaf whose key is >= key, or null.
    objType* FindSmallestLargerEqual(const keyType key) const;
    // The object of the rightmost leaf whose key is <= key, or null.
    objType* FindLargestSmallerEqual(const keyType key) const;

    node_t* GetRoot() const { return root; }
    // Inner nodes and the root come from the same allocator as the leaves, so this is not the
    // number of objects.
    int GetNodeCount() const { return nodeAllocator.GetAllocCount(); }
    // Depth-first walk: the node after this one, leaves and inner nodes alike.
    node_t* GetNext(node_t* node) const;
    // The next leaf in key order.
    node_t* GetNextLeaf(node_t* node) const;

private:
    node_t* root;
    koBlockAlloc<node_t, 128> nodeAllocator;

    node_t* AllocNode();
    void FreeNode(node_t* node) { nodeAllocator.Free(node); }
    void SplitNode(node_t* node);
    node_t* MergeNodes(node_t* node1, node_t* node2);
};

template <class objType, class keyType, int maxChildrenPerNode>
void koBTree<objType, keyType, maxChildrenPerNode>::Init() {
    // Optional, since Add makes a missing root itself. Calling it on a filled tree would drop the
    // link to the existing nodes.
    root = AllocNode();
}

template <class objType, class keyType, int maxChildrenPerNode>
void koBTree<objType, keyType, maxChildrenPerNode>::Shutdown() {
    // Releases the nodes in one go without walking the tree, so every leaf handed out by Add
    // becomes invalid.
    nodeAllocator.Shutdown();
    root = nullptr;
}

template <class objType, class keyType, int maxChildrenPerNode>
koBTreeNode<objType, keyType>* koBTree<objType, keyType, maxChildrenPerNode>::AllocNode() {
    node_t* node = nodeAllocator.Alloc();
    // The key type has to accept 0. An inner node gets its real key later.
    node->key = 0;
    node->object = nullptr;
    node->parent = nullptr;
    node->next = nullptr;
    node->prev = nullptr;
    node->numChildren = 0;
    node->firstChild = nullptr;
    node->lastChild = nullptr;
    return node;
}

template <class objType, class keyType, int maxChildrenPerNode>
koBTreeNode<objType, keyType>* koBTree<objType, keyType, maxChildrenPerNode>::Add(objType* object,
                                                                                  keyType key) {
    if (!root) {
        root = AllocNode();
    }
    // A full root has no parent to take a second half, so a new root goes above it first. This is
    // the only place where the tree grows deeper.
    if (root->numChildren >= maxChildrenPerNode) {
        node_t* newRoot = AllocNode();
        newRoot->key = root->key;
        newRoot->firstChild = root;
        newRoot->lastChild = root;
        newRoot->numChildren = 1;
        root->parent = newRoot;
        SplitNode(root);
        root = newRoot;
    }

    node_t* newNode = AllocNode();
    newNode->key = key;
    newNode->object = object;

    node_t* node = root;
    while (node->firstChild) {
        // The new leaf will end up below this node, so its key is raised on the way down when the
        // leaf becomes the largest.
        if (key > node->key) {
            node->key = key;
        }
        node_t* child = node->firstChild;
        // Stops at the first child whose key is not smaller, or at the last child. With leaves 10,
        // 20, 30 a new 20 stops at the old 20 and goes in before it, so the newest of equal keys
        // comes first.
        while (child->next && key > child->key) {
            child = child->next;
        }
        if (child->object) {
            if (key <= child->key) {
                newNode->prev = child->prev;
                newNode->next = child;
                if (child->prev) {
                    child->prev->next = newNode;
                } else {
                    node->firstChild = newNode;
                }
                child->prev = newNode;
            } else {
                newNode->prev = child;
                newNode->next = child->next;
                if (child->next) {
                    child->next->prev = newNode;
                } else {
                    node->lastChild = newNode;
                }
                child->next = newNode;
            }
            newNode->parent = node;
            node->numChildren++;
            return newNode;
        }
        // Splitting before the descent guarantees room for the leaf, and node itself has room for
        // the extra half because it was treated the same way. With a limit of 4 and keys 10, 20,
        // 30, 40, the halves get keys 20 and 40, and a new 15 goes to the left one.
        if (child->numChildren >= maxChildrenPerNode) {
            SplitNode(child);
            if (key <= child->prev->key) {
                child = child->prev;
            }
        }
        node = child;
    }

    // an empty node takes the leaf as its only child
    newNode->parent = node;
    // Reached only for a root without children, either new or emptied by Remove, so its old key no
    // longer counts and is overwritten.
    node->key = key;
    node->firstChild = newNode;
    node->lastChild = newNode;
    node->numChildren = 1;
    return newNode;
}

template <class objType, class keyType, int maxChildrenPerNode>
void koBTree<objType, keyType, maxChildrenPerNode>::Remove(node_t* node) {
    // The leaf must belong to this tree; its parent is used without a null check, so the root
    // cannot be passed.
    node_t* parent = node->parent;
    if (node->prev) {
        node->prev->next = node->next;
    } else {
        parent->firstChild = node->next;
    }
    if (node->next) {
        node->next->prev = node->prev;
    } else {
        parent->lastChild = node->prev;
    }
    parent->numChildren--;

    // no node below the root may keep a single child
    for (; parent != root && parent->numChildren <= 1; parent = parent->parent) {
        if (parent->next) {
            parent = MergeNodes(parent, parent->next);
        } else if (parent->prev) {
            parent = MergeNodes(parent->prev, parent);
        }
        if (parent->lastChild && parent->key > parent->lastChild->key) {
            parent->key = parent->lastChild->key;
        }
        // A single child merged into a full sibling makes one too many. With a limit of 4 that is
        // 5, split into 2 and 3, and the parent's child count returns to what it was, so no
        // further merging is needed.
        if (parent->numChildren > maxChildrenPerNode) {
            SplitNode(parent);
            break;
        }
    }
    // Removing the largest leaf lowers the maximum of its ancestors too, so keys are corrected up
    // to the root. An emptied root has no last child and ends the loop.
    for (; parent && parent->lastChild; parent = parent->parent) {
        if (parent->key > parent->lastChild->key) {
            parent->key = parent->lastChild->key;
        }
    }

    FreeNode(node);

    // Drops a root that has just one inner child, making the tree one level shorter. A single leaf
    // stays below the root, because the root itself must not be a leaf.
    if (root->numChildren == 1 && root->firstChild->object == nullptr) {
        node_t* oldRoot = root;
        root->firstChild->parent = nullptr;
        root = root->firstChild;
        FreeNode(oldRoot);
    }
}

template <class objType, class keyType, int maxChildrenPerNode>
objType* koBTree<objType, keyType, maxChildrenPerNode>::FindSmallestLargerEqual(const keyType key) const {
    if (!root) {
        return nullptr;
    }
    for (node_t* node = root->firstChild; node; node = node->firstChild) {
        // Skips branches whose largest key is too small. With leaves 10, 20, 30 a search for 15
        // ends at 20, and one for 31 finds nothing.
        while (node->next && node->key < key) {
            node = node->next;
        }
        if (node->object) {
            return node->key >= key ? node->object : nullptr;
        }
        if (node->key < key) {
            return nullptr;
        }
    }
    return nullptr;
}

template <class objType, class keyType, int maxChildrenPerNode>
objType* koBTree<objType, keyType, maxChildrenPerNode>::FindLargestSmallerEqual(const keyType key) const {
    if (!root) {
        return nullptr;
    }
    objType* best = nullptr;
    // Visits leaves from the left until a key is too large, so the cost grows with the number of
    // leaves passed. With 10, 20, 20, 30 and a search for 25 the second 20 wins; a search for 5
    // gives null.
    for (node_t* leaf = root; leaf; leaf = GetNextLeaf(leaf)) {
        if (leaf->object) {
            if (leaf->key > key) {
                break;
            }
            best = leaf->object;
        }
    }
    return best;
}

template <class objType, class keyType, int maxChildrenPerNode>
koBTreeNode<objType, keyType>* koBTree<objType, keyType, maxChildrenPerNode>::GetNext(node_t* node) const {
    if (node->firstChild) {
        return node->firstChild;
    }
    // Climbs until some ancestor has a next sibling. Running out of parents means the walk is
    // over.
    while (node && !node->next) {
        node = node->parent;
    }
    return node ? node->next : nullptr;
}

template <class objType, class keyType, int maxChildrenPerNode>
koBTreeNode<objType, keyType>* koBTree<objType, keyType, maxChildrenPerNode>::GetNextLeaf(
    node_t* node) const {
    do {
        node = GetNext(node);
    } while (node && !node->object);
    return node;
}

// Splits off the first half of the node's children into a new node placed
// right before it under the same parent.
template <class objType, class keyType, int maxChildrenPerNode>
void koBTree<objType, keyType, maxChildrenPerNode>::SplitNode(node_t* node) {
    // Needs a parent and at least two children. The original node keeps the upper half, so its key
    // remains the largest below it and only the new node needs a key.
    node_t* newNode = AllocNode();
    newNode->parent = node->parent;
    const int half = node->numChildren / 2;
    node_t* child = node->firstChild;
    child->parent = newNode;
    for (int i = 1; i < half; i++) {
        child = child->next;
        child->parent = newNode;
    }
    newNode->firstChild = node->firstChild;
    newNode->lastChild = child;
    newNode->key = child->key;
    newNode->numChildren = half;

    newNode->prev = node->prev;
    newNode->next = node;
    if (node->prev) {
        node->prev->next = newNode;
    } else {
        node->parent->firstChild = newNode;
    }
    node->prev = newNode;
    // Must read child->next before the link is cut below, or the upper half would be lost.
    node->firstChild = child->next;
    node->firstChild->prev = nullptr;
    child->next = nullptr;
    node->numChildren -= half;
    node->parent->numChildren++;
}

// Moves the children of node1 in front of those of its next sibling node2 and
// frees node1.
template <class objType, class keyType, int maxChildrenPerNode>
koBTreeNode<objType, keyType>* koBTree<objType, keyType, maxChildrenPerNode>::MergeNodes(node_t* node1,
                                                                                         node_t* node2) {
    // Both nodes must share a parent and be neighbours. node2 is the one kept because its key is
    // already the larger of the two.
    for (node_t* child = node1->firstChild; child; child = child->next) {
        child->parent = node2;
    }
    if (node1->lastChild) {
        node1->lastChild->next = node2->firstChild;
        if (node2->firstChild) {
            node2->firstChild->prev = node1->lastChild;
        } else {
            node2->lastChild = node1->lastChild;
        }
        node2->firstChild = node1->firstChild;
    }
    node2->numChildren += node1->numChildren;

    if (node1->prev) {
        node1->prev->next = node2;
    } else {
        node1->parent->firstChild = node2;
    }
    node2->prev = node1->prev;
    node2->parent->numChildren--;
    FreeNode(node1);
    return node2;
}

#endif
