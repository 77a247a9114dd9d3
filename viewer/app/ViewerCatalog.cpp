/*
 * Turns a tree node's path into the rows of its catalog list, keeps the tree file current from a
 * background thread, and compares list cells for sorting. A listing is read from the catalog file
 * again on each call, so no rows are kept between calls. The thread writes the tree file only when
 * its text differs from the stored one, and reading falls back to a lone root node, so a tree can
 * be shown before the first build has ended. Two atomic flags link the thread with its owner:
 * stop_ carries the request to end, finished_ releases the error text.
 */
#include "ViewerCatalog.h"

#include "CatalogFiles.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "NumberText.h"
#include "TextUtils.h"

namespace {

QByteArrayList CatalogNodeLevels(const QByteArray& nodePath)
{
    return nodePath.split('\\');
}

} // namespace

QByteArray CatalogNodeSource(const QByteArray& nodePath)
{
    // A path that holds only the root has no second level; value(1) then gives an empty text where
    // an index would be out of range.
    return CatalogNodeLevels(nodePath).value(1);
}

bool IsCatalogGribFilesNode(const QByteArray& nodePath)
{
    const QByteArrayList levels = CatalogNodeLevels(nodePath);
    // The size test comes first because it guards both indexes.
    return levels.size() == 3 && TextEquals(levels[1], "Loggrove") && TextEquals(levels[2], "Grib files");
}

bool ListCatalogNode(const QByteArray& nodePath, TCatalogListing& listing)
{
    // Cleared before anything can fail, so a false return never leaves the rows of an earlier node
    // in place.
    listing = TCatalogListing();
    QByteArray below;
    const int levels = int(CatalogNodeLevels(nodePath).size());
    const QByteArray file = CatalogFileForNode(nodePath, levels, &below);
    QByteArrayList lines;
    if (file.isEmpty() || !ReadCatalogFile(file, lines))
        return false;
    // The backslash at both ends makes the match work on whole level names: "\Wind\" matches
    // "\Wind\Gusts\" but not "\Windows\". With nothing below the source the prefix is a single
    // "\", which every category path begins with.
    const QByteArray prefix = "\\" + (below.isEmpty() ? QByteArray() : below + "\\");
    const QByteArray global = CatalogHeaderValue(lines, "~Global Date");
    const QByteArray local = CatalogHeaderValue(lines, "~List Date");
    listing.DateText = !global.isEmpty()  ? "Global List Date: " + global
                       : !local.isEmpty() ? "Local List Date: " + local
                                          : "List Date: " + CatalogHeaderValue(lines, "~Date");
    // A column number of 0 or less counts as absent and leaves that cell empty in each row.
    const int description = CatalogColumnField(lines, "Description");
    const int size = CatalogColumnField(lines, "Size");
    const int date = CatalogColumnField(lines, "Date");
    for (const QByteArray& line : lines) {
        if (line.isEmpty() || IsCatalogHeaderLine(line))
            continue;
        const QByteArray value = CatalogLineValue(line);
        const QByteArray category = GetDelimitedField(value, 1, '|').trimmed();
        if (TextEquals(category, "INACTIVE") || TextEquals(category, "DELETED") || TextEquals(category, "Grib Files"))
            continue;
        QByteArray subCategory;
        bool shown = false;
        if (category.isEmpty()) {
            // An entry without a category belongs to no branch, so it appears only at the source
            // node itself.
            shown = prefix == "\\";
        } else {
            QByteArray paths = category;
            paths.replace(',', ';');
            // An entry may name several categories, split at "," or ";". The first one under this
            // node wins and ends the search, so an entry gives one row at most.
            for (const QByteArray& item : paths.split(';')) {
                const QByteArray path = "\\" + CatalogCategoryNodePath(item) + "\\";
                if (path.toLower().startsWith(prefix.toLower())) {
                    shown = true;
                    // What remains behind the prefix is the sub-category: "\Wind\Gusts\Coast\"
                    // under "\Wind\" leaves "Gusts\Coast\", shown as "Gusts/Coast". A category
                    // equal to the node itself leaves an empty text.
                    subCategory = path.mid(prefix.size());
                    subCategory.chop(1);
                    subCategory.replace('\\', '/');
                    break;
                }
            }
        }
        if (!shown)
            continue;
        TCatalogRow row;
        row.Code = CatalogLineCode(line);
        row.SubCategory = subCategory;
        row.Description = description > 0 ? GetDelimitedField(value, description, '|') : QByteArray();
        row.Size = size > 0 ? GetDelimitedField(value, size, '|') : QByteArray();
        row.Date = date > 0 ? GetDelimitedField(value, date, '|') : QByteArray();
        listing.HasSubCategory = listing.HasSubCategory || !subCategory.isEmpty();
        listing.Rows += row;
    }
    return true;
}

QByteArrayList ReadViewerCatalogTree(const QByteArray& folder)
{
    QByteArrayList lines;
    if (!ReadFileToStrings(folder + ViewerCatalogTreeFileName, &lines))
        lines.clear();
    // Blank lines at the end go first, so that a file holding nothing else also counts as empty
    // below.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        lines = {CatalogTreeRootName};
    return lines;
}

TViewerCatalogTreeThread::TViewerCatalogTreeThread(const QByteArray& folder) : folder_(folder) {}

TViewerCatalogTreeThread::~TViewerCatalogTreeThread()
{
    // run works on this object's members, so a running thread is joined before they go.
    if (isRunning() && !Stop())
        WriteDebugLog(1, "Timeout stopping CatTreeThread from Main");
}

bool TViewerCatalogTreeThread::Stop(int timeoutMs)
{
    // The flag is never cleared again, so an object stopped once writes no file if it is started
    // anew.
    stop_ = true;
    if (!isRunning())
        return true;
    return wait(QDeadlineTimer(timeoutMs));
}

QByteArray TViewerCatalogTreeThread::Error() const
{
    // error_ has no lock of its own. run sets it before finished_, so it is read only once that
    // flag is seen.
    return finished_ ? error_ : QByteArray();
}

void TViewerCatalogTreeThread::run()
{
    try {
        QByteArrayList lines;
        QByteArray error;
        // The build gets the stop test as a callback; the second look at stop_ keeps a stop that
        // arrives late in the build from still writing the file.
        if (BuildCatalogTreeLines(folder_, lines, error, [this] { return stop_.load(); }) && !stop_) {
            const QByteArray target = folder_ + ViewerCatalogTreeFileName;
            QByteArrayList old;
            const bool exists = ReadFileToStrings(target, &old);
            // A difference in letter case alone counts as no change. An existing file is rewritten
            // even when only the root is left, so that vanished catalogs leave the tree.
            const bool same = exists && old.join("\n").toLower() == lines.join("\n").toLower();
            // Without any catalog there is nothing to write.
            if (!same && (exists || lines.size() > 1)) {
                if (WriteStringsToFile(target, lines, false))
                    WriteDebugLog(3, "CatTree File Updated, " + QByteArray::number(GetStoredFileSize(target)) + " bytes");
                else {
                    error = "VCatTree Write Failed";
                    WriteDebugLog(1, "CatTree write failed, error code: " + LastFileError());
                }
            }
        }
        error_ = error;
    } catch (const std::exception& error) {
        // An exception that left run would end the whole program, so it is turned into the error
        // text.
        error_ = QByteArray("CatTreeThread exception: ") + error.what();
        WriteDebugLog(1, error_);
    }
    // Comes last on both paths, since it releases error_ to other threads.
    finished_ = true;
}

int CompareCatalogCells(const QByteArray& a, const QByteArray& b, int direction)
{
    // Returns before the direction is applied, which keeps empty cells at the end in a descending
    // list too.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty() ? 0 : (a.isEmpty() ? 1 : -1);
    const bool numberA = IsFloatText(a), numberB = IsFloatText(b);
    int result = 0;
    if (numberA != numberB) {
        result = numberA ? 1 : -1;
    } else if (numberA) {
        // "9" against "10" gives -1 here, and 1 after a direction of -1; compared as texts "10"
        // would come before "9".
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        result = x < y ? -1 : (x > y ? 1 : 0);
    } else {
        result = a.compare(b, Qt::CaseInsensitive);
        result = result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
    return result * direction;
}
