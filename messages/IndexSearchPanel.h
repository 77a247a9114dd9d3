#pragma once
// The index window's search panel, without widgets: how many criterion rows show, when a search is
// live, which rows a search starts from, and what the window's periodic poll does with the search
// thread's progress and results. Main thread only.

#include "IndexSearch.h"
#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <vector>

class TIndexListRules;

class TIndexSearchPanelRules
{
public:
    static constexpr int MaxRows = 3;
    // Controls of the panel a window remembers the focus of: field box, operator box and text box
    // of rows 1-3 are 0-8; -1 none.
    static constexpr int ControlCount = 9;

    int RowsShown() const { return rowsShown_; }
    int LastRowsShown() const { return lastRowsShown_; }
    int RememberedControl() const { return rememberedControl_; }
    const QByteArrayList& SourceRows() const { return sourceRows_; }

    // Find and the main window's search button: open with the last number of rows (at least 1), or
    // set the rows to 0 leaving the list as it is. True when the panel is now open.
    bool Toggle();
    // More on row n (1-based) shows n + 1 rows (at most 3); Less on row n shows n - 1 (0 closes).
    void More(int row);
    void Less(int row);
    // Only the last shown row's More and Less show; row 3 has no More.
    bool MoreVisible(int row) const { return row == rowsShown_ && row < MaxRows; }
    bool LessVisible(int row) const { return row == rowsShown_; }

    // Open, field 1 one of the list-column fields, text 1 neither empty nor the placeholder.
    bool IsLive(const std::vector<TIndexSearchRow>& rows) const;
    // Queues a search over the rows shown (the first rowsShown of rows). The source rows are the
    // list's rows unless the list already shows results (then the earlier source rows again).
    bool Start(const std::vector<TIndexSearchRow>& rows, TIndexListRules& list);
    // Close: abort, remember the rows and the focused control (-1 none), rows 0, the list rebuilt
    // from the open folders restoring its first selected row.
    void Close(int focusedControl, TIndexListRules& list);

    // The progress window, shown by the poll.
    std::function<void(int n, int m)> ShowProgress;
    std::function<void()> CloseProgress;
    // The status text needs a refresh (the list changed).
    std::function<void()> StatusChanged;
    // The window's periodic update while the panel is open; does its work at most every 0.1 s.
    void Poll(TIndexListRules& list, TDateTime now);

private:
    void ShowResults(TIndexListRules& list, int count);

    int rowsShown_ = 0;
    int lastRowsShown_ = 1;
    int rememberedControl_ = -1;
    QByteArrayList sourceRows_;
    bool saveSelection_ = true;  // the first result rebuild after an open or close saves it
    bool progressShown_ = false;
    TDateTime startTime_ = 0;
    TDateTime lastCheck_ = 0;
    TDateTime lastRefresh_ = 0;
    int refreshCount_ = 0;
};
