/*
 * Builds a tree of folders from a saved index or a walk of the disk, then keeps node icons and the
 * shared folder sets in step. Building loads the nodes, adds configured roots, restores expansion
 * and sorts; the icons must then be set from the sets before clicks are handled. From there on the
 * icons hold the open state, and each toggle rewrites the set of open folders from them. Paths are
 * not stored but joined from captions, so changing a caption changes every path below it.
 */
#include "IndexWindowTree.h"

#include "Codepage.h"
#include "FileIO.h"
#include "FolderList.h"
#include "StoreFolders.h"
#include "TextUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// A lone "/" stays, so the file system root keeps a caption.
QByteArray WithoutSlash(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

bool IsFolderOnDisk(const QByteArray& folder)
{
    return QFileInfo(AnsiToUnicode(folder)).isDir();
}

// Sorting moves only the owning pointers, so node addresses and Parent links stay valid. Equal
// captions keep their order.
void SortChildren(TIndexFolderNode* node)
{
    std::stable_sort(node->Children.begin(), node->Children.end(),
                     [](const std::unique_ptr<TIndexFolderNode>& a, const std::unique_ptr<TIndexFolderNode>& b) {
                         return CompareTextNoCase(a->Caption, b->Caption) < 0;
                     });
    for (auto& child : node->Children)
        SortChildren(child.get());
}

// Parents come before their children, and the starting node itself is not visited. The callback
// must not add or remove siblings of the node it is given, as that list is being walked.
void Visit(TIndexFolderNode* node, const std::function<void(TIndexFolderNode*)>& visit)
{
    for (auto& child : node->Children) {
        visit(child.get());
        Visit(child.get(), visit);
    }
}

}  // namespace

int TIndexFolderNode::Level() const
{
    int level = 0;
    for (const TIndexFolderNode* p = Parent; p; p = p->Parent)
        ++level;
    return level;
}

// The parent owns the child. The returned pointer survives later additions, because a growing
// vector moves the owners, not the nodes.
TIndexFolderNode* TIndexFolderNode::AddChild(const QByteArray& caption)
{
    auto child = std::make_unique<TIndexFolderNode>();
    child->Caption = caption;
    child->Parent = this;
    Children.push_back(std::move(child));
    return Children.back().get();
}

TIndexFolderTree::TIndexFolderTree() : top_(std::make_unique<TIndexFolderNode>())
{
    top_->Icon = TreeTop;
}

// The walk stops below the top node, so the title never enters a path. "Inbox" under the root
// "/data/mail" gives "/data/mail/Inbox/".
QByteArray TIndexFolderTree::FolderPath(const TIndexFolderNode* node)
{
    if (!node || !node->Parent)
        return QByteArray();
    QByteArrayList parts;
    for (const TIndexFolderNode* n = node; n && n->Parent; n = n->Parent)
        parts.prepend(n->Caption);
    QByteArray path = parts.join('/');
    if (!path.endsWith('/'))
        path += '/';
    return path;
}

// The root's own caption is left out, so folders of the same name under two roots share one
// relative path. "Old" in "Inbox" gives "Inbox/Old" under either.
QByteArray TIndexFolderTree::RelativePath(const TIndexFolderNode* node)
{
    QByteArrayList parts;
    for (const TIndexFolderNode* n = node; n && n->Level() >= 2; n = n->Parent)
        parts.prepend(n->Caption);
    return parts.join('/');
}

// The path needs its trailing "/", the form in which FolderPath hands out paths.
bool TIndexFolderTree::Keep(const QByteArray& folder) const
{
    return IsFolderOnDisk(folder) && (ShowHidden || !HiddenFolders.Contains(folder));
}

void TIndexFolderTree::LoadFromFile(const QByteArrayList& lines, const TIndexTreeSources& sources)
{
    top_->Caption = sources.Title;
    std::vector<TIndexFolderNode*> stack{top_.get()};  // stack[level]
    // The first line is not a folder, which is why Build asks for more than one line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        int level = 0;
        while (level < line.size() && line.at(level) == '\t')
            ++level;
        const QByteArray caption = TrimBlanks(line.mid(level));
        if (caption.isEmpty())
            continue;
        // A line can go at most one level below the line before it, and one without tabs counts as
        // level 1. After a level 1 line the stack holds 2 entries, so a line with 4 tabs becomes
        // level 2.
        level = std::clamp(level, 1, int(stack.size()));
        // Cuts the stack back to the new node's ancestors, leaving its parent last. The level is
        // at least 1, so the top node always remains.
        stack.resize(size_t(level));
        stack.push_back(stack.back()->AddChild(caption));
    }
    // Folders that are gone (or hidden) leave the tree with everything below them.
    std::function<void(TIndexFolderNode*)> prune = [&](TIndexFolderNode* node) {
        auto& children = node->Children;
        children.erase(std::remove_if(children.begin(), children.end(),
                                      [&](const std::unique_ptr<TIndexFolderNode>& child) {
                                          return !Keep(FolderPath(child.get()));
                                      }),
                       children.end());
        // Only the folders kept are entered, so nothing below a dropped one is looked up on disk.
        for (auto& child : children)
            prune(child.get());
    };
    prune(top_.get());
}

void TIndexFolderTree::LoadFromDisk(const TIndexTreeSources& sources)
{
    top_->Caption = sources.Title;
    if (sources.UserRoot.isEmpty() || !IsFolderOnDisk(sources.UserRoot))
        return;
    QSet<QString> seen;  // canonical paths: a link back up the tree is walked once
    std::function<void(TIndexFolderNode*)> fill = [&](TIndexFolderNode* node) {
        const QByteArray folder = FolderPath(node);
        // Empty when the folder does not exist, for instance behind a broken link.
        const QString canonical = QFileInfo(AnsiToUnicode(folder)).canonicalFilePath();
        // The node was already added by the caller, so a repeated folder still shows, but without
        // children.
        if (canonical.isEmpty() || seen.contains(canonical))
            return;
        seen.insert(canonical);
        // Unsorted, because Build sorts the whole tree at the end.
        const QStringList names =
            QDir(AnsiToUnicode(folder)).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
        for (const QString& name : names) {
            const QByteArray ansi = UnicodeToAnsi(name);
            // Names with a leading dot are left out even when hidden folders are shown.
            if (ansi.startsWith('.') || !(ShowHidden || !HiddenFolders.Contains(folder + ansi + '/')))
                continue;
            fill(node->AddChild(ansi));
        }
    };
    fill(top_->AddChild(WithoutSlash(sources.UserRoot)));
}

void TIndexFolderTree::Build(const TIndexTreeSources& sources, const QByteArray& expansion)
{
    // Frees all earlier nodes: pointers into the old tree must not be used after this.
    top_ = std::make_unique<TIndexFolderNode>();
    top_->Icon = TreeTop;
    QByteArrayList lines;
    const QByteArray treeFile = sources.UserRoot + IndexTreeFileName;
    if (!sources.UserRoot.isEmpty() && StoredFileExists(treeFile) && ReadFileToStrings(treeFile, &lines) &&
        lines.size() > 1)
        LoadFromFile(lines, sources);
    else
        LoadFromDisk(sources);

    QSet<QByteArray> roots;
    for (auto& child : top_->Children)
        roots.insert(FolderPath(child.get()));
    for (const QByteArray& folder : sources.ConfiguredFolders) {
        // Folders within the user root belong to the first root's branch. The root's trailing "/"
        // matters: "/data/mail/" is not found in "/data/mail2/".
        if (folder.isEmpty() || PosNoCase(sources.UserRoot, folder) > 0)
            continue;
        const QByteArray path = folder.endsWith('/') ? folder : folder + '/';
        if (roots.contains(path))
            continue;
        // Keeps a folder configured twice from becoming two roots.
        roots.insert(path);
        top_->AddChild(WithoutSlash(path));
    }

    top_->Expanded = true;
    if (!top_->Children.empty())
        top_->Children.front()->Expanded = true;
    for (const QByteArray& item : expansion.split(',')) {
        const QByteArray wanted = TrimBlanks(item);
        if (wanted.isEmpty())
            continue;
        TIndexFolderNode* found = nullptr;
        ForEach([&](TIndexFolderNode* node) {
            // The first match wins, in the order before sorting; the flag then moves with its
            // node.
            if (!found && RelativePath(node) == wanted)
                found = node;
        });
        if (found)
            found->Expanded = true;
    }
    // The first root (the user data root) stays first; the others and every level below sort.
    for (auto& child : top_->Children)
        SortChildren(child.get());
    // With two roots or fewer, nothing after the first needs sorting.
    if (top_->Children.size() > 2)
        std::stable_sort(top_->Children.begin() + 1, top_->Children.end(),
                         [](const std::unique_ptr<TIndexFolderNode>& a, const std::unique_ptr<TIndexFolderNode>& b) {
                             return CompareTextNoCase(a->Caption, b->Caption) < 0;
                         });
}

// The selected folder is given as a path because its old node dies in Build. It must match
// exactly, case and trailing "/" included.
TIndexFolderNode* TIndexFolderTree::Rebuild(const TIndexTreeSources& sources, const QByteArray& expansion,
                                            const QByteArray& selectedFolder)
{
    Build(sources, expansion);
    UpdateIcons();
    if (selectedFolder.isEmpty())
        return nullptr;
    TIndexFolderNode* found = nullptr;
    ForEach([&](TIndexFolderNode* node) {
        if (!found && FolderPath(node) == selectedFolder)
            found = node;
    });
    return found;
}

TIndexFolderNode* TIndexFolderTree::FindNode(const QByteArray& folder) const
{
    if (folder.isEmpty())
        return nullptr;
    // Paths differing only in case can both exist, so an exact match beats an earlier loose one.
    // The walk cannot be stopped, hence the early return once one is found.
    TIndexFolderNode* exact = nullptr;
    TIndexFolderNode* folded = nullptr;
    ForEach([&](TIndexFolderNode* node) {
        if (exact)
            return;
        const QByteArray path = FolderPath(node);
        if (path == folder)
            exact = node;
        else if (!folded && TextEquals(path, folder))
            folded = node;
    });
    return exact ? exact : folded;
}

// Root folders and the top node are left out, as their relative path is empty. The result can be
// passed back to Build as its expansion text.
QByteArray TIndexFolderTree::ExpandedFolders() const
{
    QByteArrayList items;
    ForEach([&](TIndexFolderNode* node) {
        if (node->Expanded && node->Level() >= 2)
            items.append(RelativePath(node));
    });
    return items.join(',');
}

void TIndexFolderTree::ForEach(const std::function<void(TIndexFolderNode*)>& visit) const
{
    Visit(top_.get(), visit);
}

void TIndexFolderTree::UpdateIcons()
{
    top_->Icon = TreeTop;
    ForEach([](TIndexFolderNode* node) {
        const QByteArray folder = FolderPath(node);
        const bool shadow = ShadowFolders.Contains(folder);
        const bool fresh = NewMessageFolders.Contains(folder);
        // Hidden outranks open, and open outranks new mail, so an open folder shows no new-mail
        // icon.
        if (HiddenFolders.Contains(folder))
            node->Icon = TreeHidden;
        else if (OpenFolders.Contains(folder))
            node->Icon = shadow ? TreeOpenShadow : TreeOpen;
        else if (shadow)
            node->Icon = fresh ? TreeNewShadowFolder : TreeClosedShadow;
        else
            node->Icon = fresh ? TreeNewMess : TreeClosed;
    });
}

void TIndexFolderTree::SyncOpenFolders()
{
    // The set is replaced, not merged: a folder that has no open node in the tree drops out of it.
    QByteArrayList open;
    ForEach([&](TIndexFolderNode* node) {
        if (node->IsOpen())
            open.append(FolderPath(node));
    });
    OpenFolders.Assign(open);
}

// Opening leaves the new-mail mark in its set; closing removes it, so the icon goes back to plain
// closed.
bool TIndexFolderTree::ToggleFolder(TIndexFolderNode* node)
{
    if (!node || !node->Parent)
        return false;
    const QByteArray folder = FolderPath(node);
    switch (node->Icon) {
    case TreeClosed:
    case TreeNewMess:
        node->Icon = TreeOpen;
        break;
    case TreeOpen:
        node->Icon = TreeClosed;
        NewMessageFolders.Remove(folder);
        break;
    case TreeClosedShadow:
    case TreeNewShadowFolder:
        node->Icon = TreeOpenShadow;
        break;
    case TreeOpenShadow:
        node->Icon = TreeClosedShadow;
        NewMessageFolders.Remove(folder);
        break;
    // Hidden nodes cannot be opened.
    default:
        return false;
    }
    SyncOpenFolders();
    return true;
}

bool TIndexFolderTree::ClickFolder(TIndexFolderNode* node, bool additive)
{
    // Tested before anything closes, so a click on a hidden node leaves the open folders alone.
    if (!node || !node->Parent || node->Icon == TreeHidden)
        return false;
    // The clicked folder closes here too if it was open, and the toggle below opens it again. A
    // plain click therefore always ends with it open, while an additive click on an open folder
    // closes it.
    if (!additive) {
        ForEach([](TIndexFolderNode* open) {
            if (!open->IsOpen())
                return;
            open->Icon = open->Icon == TreeOpenShadow ? TreeClosedShadow : TreeClosed;
            NewMessageFolders.Remove(FolderPath(open));
        });
    }
    // Also brings OpenFolders up to date for the folders closed above.
    return ToggleFolder(node);
}

bool TIndexFolderTree::IsFolderOpen(const QByteArray& folder) const
{
    const TIndexFolderNode* node = FindNode(folder);
    return node && node->IsOpen();
}

// Open, hidden, shadow and already marked nodes keep their icon, and their folder is not added to
// the set here. A folder outside the tree is ignored.
void TIndexFolderTree::MarkNewMail(const QByteArray& folder)
{
    TIndexFolderNode* node = FindNode(folder);
    if (node && node->Icon == TreeClosed) {
        node->Icon = TreeNewMess;
        NewMessageFolders.Add(folder);
    }
}
