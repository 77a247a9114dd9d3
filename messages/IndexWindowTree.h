#pragma once
// The index window's folder tree, without widgets: the nodes, their icons, which folders are open,
// and how the tree is built from "IndexTree.txt" (written by the folder thread) or from the disk.
//
// The top node carries the program's title; its children are root folders captioned with their
// full path without the trailing "/" (the user data root first); deeper nodes carry folder names.
// A node's folder path joins the captions from its root folder node down with "/" and ends with
// "/"; the top node has none. Siblings are sorted by caption without regard to case.
//
// Main thread only. It reads and sets the folder sets of StoreFolders.h (OpenFolders,
// NewMessageFolders, HiddenFolders, ShadowFolders).

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <memory>
#include <vector>

enum TIndexTreeIcon : int {
    TreeClosed = 0,
    TreeOpen = 1,
    TreeTop = 2,
    TreeHidden = 3,
    TreeNewMess = 4,
    TreeClosedShadow = 5,
    TreeOpenShadow = 6,
    TreeNewShadowFolder = 7,
};

inline constexpr char IndexTreeFileName[] = "IndexTree.txt";

struct TIndexFolderNode {
    QByteArray Caption;
    int Icon = TreeClosed;
    bool Expanded = false;
    TIndexFolderNode* Parent = nullptr;
    std::vector<std::unique_ptr<TIndexFolderNode>> Children;

    // 0 the top node, 1 a root folder, 2 and deeper the folders below.
    int Level() const;
    bool IsOpen() const { return Icon == TreeOpen || Icon == TreeOpenShadow; }
    TIndexFolderNode* AddChild(const QByteArray& caption);
};

// What the tree is built from.
struct TIndexTreeSources {
    QByteArray Title;                // the top node's caption
    QByteArray UserRoot;             // the user data root, with "/"
    QByteArrayList ConfiguredFolders;  // folders outside it become further roots
};

class TIndexFolderTree
{
public:
    TIndexFolderTree();

    TIndexFolderNode* Top() const { return top_.get(); }
    bool ShowHidden = false;

    // Fills the tree (icons not set: see UpdateIcons) and expands the top node, the first root and
    // every node whose relative path is an item of the ","-separated expansion text.
    void Build(const TIndexTreeSources& sources, const QByteArray& expansion);
    // Build, set the icons, and give back the node of the folder that was selected (or null).
    TIndexFolderNode* Rebuild(const TIndexTreeSources& sources, const QByteArray& expansion,
                              const QByteArray& selectedFolder);

    static QByteArray FolderPath(const TIndexFolderNode* node);
    // The captions below the first root folder node joined with "/" (empty above level 2).
    static QByteArray RelativePath(const TIndexFolderNode* node);
    // The first node below the top whose folder path equals the path (exactly, else without
    // regard to case); null when none.
    TIndexFolderNode* FindNode(const QByteArray& folder) const;
    // The expanded nodes' relative paths, ","-separated (Display/"Folder Tree Expansion").
    QByteArray ExpandedFolders() const;
    // Every node below the top, in tree order.
    void ForEach(const std::function<void(TIndexFolderNode*)>& visit) const;

    // The icons from the folder sets.
    void UpdateIcons();
    // Opens or closes a folder (not the top node); OpenFolders becomes the open nodes' folders in
    // tree order. False when nothing changed.
    bool ToggleFolder(TIndexFolderNode* node);
    // A click on a node: unless additive (toggle mode, Shift or Ctrl) every open folder closes
    // first, so the clicked one ends up the only one open. Hidden nodes do nothing.
    bool ClickFolder(TIndexFolderNode* node, bool additive);
    bool IsFolderOpen(const QByteArray& folder) const;
    // A closed folder's node shows new mail and the folder joins NewMessageFolders.
    void MarkNewMail(const QByteArray& folder);

private:
    void LoadFromFile(const QByteArrayList& lines, const TIndexTreeSources& sources);
    void LoadFromDisk(const TIndexTreeSources& sources);
    void SyncOpenFolders();
    bool Keep(const QByteArray& folder) const;

    std::unique_ptr<TIndexFolderNode> top_;
};
