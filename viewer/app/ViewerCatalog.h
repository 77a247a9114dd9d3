#pragma once
// The viewer's view of the request service's catalogs: its own tree file "VCatTree.txt" in the
// per-user data root, built from the station's catalog files "Cat3.*.txt" by one background
// thread, and the entries a tree node lists. The viewer only reads the station's catalog files:
// it never writes them (the station keeps no lock on them that the viewer could share), and keeps
// its own list settings in its own settings file.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QThread>

#include <atomic>

inline constexpr char ViewerCatalogTreeFileName[] = "VCatTree.txt";

struct TCatalogRow {
    QByteArray Code, SubCategory, Description, Size, Date;
};
struct TCatalogListing {
    QByteArray DateText;
    QList<TCatalogRow> Rows;
    bool HasSubCategory = false;
};

// The node path's level (1 = "Catalogs") names, split at "\".
QByteArray CatalogNodeSource(const QByteArray& nodePath);  // level 2
bool IsCatalogGribFilesNode(const QByteArray& nodePath);    // "Catalogs\Loggrove\Grib files"
// The entries a node lists; false when the node has no catalog file or it cannot be read.
bool ListCatalogNode(const QByteArray& nodePath, TCatalogListing& listing);
// The tree file's lines ((depth - 1) TABs and the node's name); the single node "Catalogs" when
// the file is missing or empty.
QByteArrayList ReadViewerCatalogTree(const QByteArray& folder);

// Builds folder + "VCatTree.txt" once. Started by the viewer's window at start-up; Stop asks it
// to end and joins it (10 s).
class TViewerCatalogTreeThread : public QThread
{
public:
    explicit TViewerCatalogTreeThread(const QByteArray& folder);
    ~TViewerCatalogTreeThread() override;
    bool Stop(int timeoutMs = 10000);
    bool Finished() const { return finished_.load(); }
    QByteArray Error() const;  // after Finished

protected:
    void run() override;

private:
    QByteArray folder_;
    QByteArray error_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
};

// The list's sort rule: two empty texts are equal, an empty text sorts last in both directions, a
// number counts as greater than a non-number, two numbers compare as whole numbers (a non-whole
// number as 0), else the texts compare without regard to case. Negative, 0 or positive, already
// times the direction (1 ascending, -1 descending) except for the empty texts.
int CompareCatalogCells(const QByteArray& a, const QByteArray& b, int direction);
