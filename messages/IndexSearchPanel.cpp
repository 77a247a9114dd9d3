/*
 * Decides what the search panel shows and when a search starts, refreshes the list or ends, with
 * no widgets of its own. Start takes the source rows from the list and queues a search; Poll,
 * called again and again by the window, then fetches results through ShowResults. saveSelection_
 * links opening and closing to the first result list, which saves the selection.
 */
#include "IndexSearchPanel.h"

#include "IndexWindow.h"

#include <algorithm>

namespace {

constexpr double Second = 1.0 / 86400.0;

}  // namespace

bool TIndexSearchPanelRules::Toggle()
{
    if (rowsShown_ == 0) {
        rowsShown_ = std::clamp(lastRowsShown_, 1, MaxRows);
        saveSelection_ = true;
        return true;
    }
    lastRowsShown_ = rowsShown_;
    rowsShown_ = 0;
    saveSelection_ = true;
    return false;
}

void TIndexSearchPanelRules::More(int row)
{
    if (row >= 1 && row < MaxRows)
        rowsShown_ = row + 1;
}

void TIndexSearchPanelRules::Less(int row)
{
    if (row < 1 || row > MaxRows)
        return;
    rowsShown_ = row - 1;
    // Closed this way, the panel opens next time with one row.
    if (rowsShown_ == 0) {
        lastRowsShown_ = 1;
        saveSelection_ = true;
    }
}

bool TIndexSearchPanelRules::IsLive(const std::vector<TIndexSearchRow>& rows) const
{
    if (rowsShown_ == 0 || rows.empty())
        return false;
    const int field = IndexSearchFieldOf(rows.front().Field);
    const QByteArray& text = rows.front().Text;
    return field >= 0 && field < IndexSearchListFieldCount && !text.isEmpty() && text != IndexSearchPlaceholder;
}

bool TIndexSearchPanelRules::Start(const std::vector<TIndexSearchRow>& rows, TIndexListRules& list)
{
    std::vector<TIndexSearchRow> shown;
    for (int i = 0; i < rowsShown_ && i < int(rows.size()); ++i)
        shown.push_back(rows[size_t(i)]);
    const QByteArray criteria = BuildIndexSearchCriteria(shown);
    if (criteria.isEmpty())
        return false;
    // A list that shows results holds only hits; searching the rows kept from before lets a
    // changed search find more again.
    if (!list.SearchResults()) {
        sourceRows_.clear();
        sourceRows_.reserve(list.Rows.Count());
        // Only the entry goes along; the sort key before "|" is no part of it.
        for (int i = 0; i < list.Rows.Count(); ++i)
            sourceRows_.append(IndexRowEntry(list.Rows.Text(i)));
    }
    startTime_ = ProgramNow();
    lastRefresh_ = startTime_;
    refreshCount_ = 0;
    return StartIndexSearch(criteria, sourceRows_);
}

void TIndexSearchPanelRules::Close(int focusedControl, TIndexListRules& list)
{
    AbortIndexSearch();
    if (rowsShown_ > 0)
        lastRowsShown_ = rowsShown_;
    if (focusedControl >= 0 && focusedControl < ControlCount)
        rememberedControl_ = focusedControl;
    rowsShown_ = 0;
    saveSelection_ = true;
    list.RebuildList(true, true);
    if (progressShown_ && CloseProgress)
        CloseProgress();
    progressShown_ = false;
    if (StatusChanged)
        StatusChanged();
}

void TIndexSearchPanelRules::ShowResults(TIndexListRules& list, int count)
{
    list.ShowSearchResults(IndexSearchResults(), saveSelection_);
    saveSelection_ = false;
    // count was read before the rows were copied, so hits that came in between still differ from
    // it and bring another refresh.
    refreshCount_ = count;
    if (StatusChanged)
        StatusChanged();
}

void TIndexSearchPanelRules::Poll(TIndexListRules& list, TDateTime now)
{
    if (rowsShown_ == 0 || !IndexSearchThreadExists())
        return;
    if (now - lastCheck_ < 0.1 * Second)
        return;
    lastCheck_ = now;
    // Must come before the idle test: a finished search is idle too, and the return there would
    // skip its results.
    if (IsIndexSearchDone())
        ShowResults(list, IndexSearchResultCount());
    if (IsIndexSearchIdle()) {
        if (progressShown_ && CloseProgress)
            CloseProgress();
        progressShown_ = false;
        return;
    }
    if (now - startTime_ > 0.5 * Second) {
        progressShown_ = true;
        if (ShowProgress) {
            const auto [current, total] = IndexSearchProgress();
            ShowProgress(current, total);
        }
    }
    const int count = IndexSearchResultCount();
    // Partial results show at most every 3 seconds, and only when the number of hits changed.
    if (count != refreshCount_ && now - lastRefresh_ > 3 * Second) {
        lastRefresh_ = now;
        ShowResults(list, count);
    }
}
