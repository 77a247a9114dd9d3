/*
 * Moves the advanced settings between the ini file, the fields of the dialog and the program's
 * running copies. Load takes the texts and the whole-lines switch from the file but the other
 * switches from the running copies. Store writes the fields back and brings those copies up to
 * date.
 */
#include "AdvancedSettings.h"

#include "IniFile2.h"
#include "NumberText.h"
#include "TextUtils.h"

namespace {

constexpr char kAdvKeyboard[] = "Keyboard Settings";
constexpr char kAdvSetup[] = "Setup";

}  // namespace

void TAdvancedSettings::Load(const TIniFile2& ini, const TAdvancedLiveSettings& live)
{
    WholeLines = ini.ReadBool(kAdvKeyboard, QByteArrayLiteral("Send Whole Lines"), false);
    AutoWrap = ini.ReadString(kAdvKeyboard, QByteArrayLiteral("Max Char Per Line"), QByteArrayLiteral("72"));
    LineWidth = ini.ReadString(kAdvKeyboard, QByteArrayLiteral("Line Width"), QByteArrayLiteral("72"));
    DeferLimit = ini.ReadString(kAdvSetup, QByteArrayLiteral("Defer Size Limit"), QByteArrayLiteral("0"));
    RejectLimit = ini.ReadString(kAdvSetup, QByteArrayLiteral("Reject Size Limit"), QByteArrayLiteral("0"));
    ShowHeaderPanel = live.ShowHeaderPanel;
    ShowLocalTime = live.ShowLocalTime;
    UseLocalTime = live.UseLocalTime;
    CloseReplyMessage = live.CloseReplyMessage;
}

bool TAdvancedSettings::Store(TIniFile2& ini, TAdvancedLiveSettings& live, bool* timeChanged) const
{
    bool ok = ini.WriteBool(kAdvKeyboard, QByteArrayLiteral("Send Whole Lines"), WholeLines);
    // The write stands left of && so that it runs even when an earlier one failed.
    ok = ini.WriteString(kAdvKeyboard, QByteArrayLiteral("Max Char Per Line"), AutoWrap) && ok;
    ok = ini.WriteString(kAdvKeyboard, QByteArrayLiteral("Line Width"), LineWidth) && ok;
    // Reading the key back turns the text just written into a number, with 72 as the default.
    live.LineWidth = ini.ReadInteger(kAdvKeyboard, QByteArrayLiteral("Line Width"), 72);

    live.ShowHeaderPanel = ShowHeaderPanel;
    ok = ini.WriteBool(kAdvSetup, QByteArrayLiteral("Show Header Panel"), ShowHeaderPanel) && ok;

    // The comparison must come before the running values are overwritten below. Both time keys are
    // written if either box changed.
    const bool changed = ShowLocalTime != live.ShowLocalTime || UseLocalTime != live.UseLocalTime;
    if (changed) {
        live.ShowLocalTime = ShowLocalTime;
        ok = ini.WriteBool(kAdvSetup, QByteArrayLiteral("Show Local Time"), ShowLocalTime) && ok;
        live.UseLocalTime = UseLocalTime;
        ok = ini.WriteBool(QByteArrayLiteral("Time"), QByteArrayLiteral("Use Local Time"), UseLocalTime) && ok;
    }
    // Callers that do not need the answer may pass null.
    if (timeChanged)
        *timeChanged = changed;

    live.CloseReplyMessage = CloseReplyMessage;
    ok = ini.WriteBool(kAdvSetup, QByteArrayLiteral("Close Reply Message"), CloseReplyMessage) && ok;

    if (IsFloatText(TrimBlanks(DeferLimit)))
        ok = ini.WriteString(kAdvSetup, QByteArrayLiteral("Defer Size Limit"), TrimBlanks(DeferLimit)) && ok;
    if (IsFloatText(TrimBlanks(RejectLimit)))
        ok = ini.WriteString(kAdvSetup, QByteArrayLiteral("Reject Size Limit"), TrimBlanks(RejectLimit)) && ok;
    return ok;
}
