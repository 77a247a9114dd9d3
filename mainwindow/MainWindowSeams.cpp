/*
 * Out-of-line defaults for the two questions: no box is shown and the caller's default result
 * comes straight back.
 */
#include "MainWindowSeams.h"

int TMainWindowSeams::ShowMessage(const QByteArray& text, int dialogType, int buttons, int defaultResult)
{
    (void)text, (void)dialogType, (void)buttons;
    return defaultResult;
}

int TMainWindowSeams::ShowMessageWithCheck(const QByteArray& text, int dialogType, int buttons, int defaultResult,
                                           bool& checked)
{
    (void)text, (void)dialogType, (void)buttons;
    checked = false;
    return defaultResult;
}

TMainWindowSeams& NoMainWindowSeams()
{
    // Built on the first call; all callers get this one object.
    static TMainWindowSeams seams;
    return seams;
}
