/*
 * Builds the texts, bar width and bar colour of a status display and converts a font setting to
 * and from its stored text. The free functions depend only on their arguments, while the two
 * Update methods carry state between calls and take the current time, in days, from the caller.
 * TerminalSpeedBarColour searches for words that TerminalLinkStatusText writes, so rewording a
 * phase there can change the bar's colour.
 */
#include "TerminalStatus.h"

#include <QByteArrayList>
#include <QtGlobal>

#include <algorithm>

QByteArray TerminalLinkStatusText(const QByteArray& modeName, int modeCode, int direction, int phase)
{
    static const char* const directions[] = {nullptr, ": Send", ": Receive", ": Monitor", ": Standby"};
    // A null entry is a phase without text; the range test below must come before the lookup.
    static const char* const phases[] = {nullptr,    nullptr,  ": Phasing", ": Traffic",    ": Idle",
                                         ": Request", ": Retry", nullptr,    ": Occupied", ": FreeSig"};
    QByteArray text = modeName;
    if (modeCode > 2 && direction >= 1 && direction <= 4)
        text += directions[direction];
    if (phase >= 0 && phase <= 9 && phases[phase])
        text += phases[phase];
    return text;
}

double TSmoothedReading::Update(double reading, double now)
{
    double weight = 1;
    if (LastUpdate > 0)
        weight = std::clamp((now - LastUpdate) * 86400.0 / 0.25, 0.0, 1.0);
    Value = (1 - weight) * Value + weight * reading;
    LastUpdate = now;
    return Value;
}

bool TTransientNotice::Update(const QByteArray& text, double postedAt, double now, const QByteArray& current,
                              QByteArray& panel)
{
    constexpr double kNoticeSeconds = 10.0 / 86400;
    // PostedAt outlives the notice, so passing the same stamp again does not bring back one that
    // was dropped.
    if (postedAt > 0 && postedAt != PostedAt) {
        PostedAt = postedAt;
        ShownAt = now;
        Text = text;
        panel = text;
        return true;
    }
    if (ShownAt > 0 && now - ShownAt > kNoticeSeconds) {
        ShownAt = 0;
        // Text written to the panel by others since then is left alone.
        if (current == Text) {
            panel.clear();
            return true;
        }
    }
    return false;
}

bool TerminalPanelShowsLock(bool encryptedLink, const QByteArray& panelText)
{
    return encryptedLink && panelText.contains("Connected");
}

QByteArray TerminalHostRateText(double frameRate, double replyRate, int debugLevel)
{
    if (frameRate <= 0 || (debugLevel <= 1 && frameRate >= 30))
        return {};
    return "io=" + QByteArray::number(qRound(frameRate)) + '/' + QByteArray::number(qRound(replyRate));
}

QByteArray TerminalSpeedItem(const QByteArray& shortMode, int frequencyError, const QByteArray& speedText)
{
    if (speedText.isEmpty())
        return {};
    QByteArrayList items;
    if (!shortMode.isEmpty())
        items << shortMode;
    // Zero and negative errors need no added sign: 12 gives "Freq= +12", -12 gives "Freq= -12".
    if (frequencyError != -1000)
        items << "Freq= " + (frequencyError > 0 ? QByteArray("+") : QByteArray()) + QByteArray::number(frequencyError);
    items << speedText;
    return items.join(": ");
}

int TerminalSpeedBarWidth(int level, int maxLevel, int halfWidth)
{
    const double fraction = maxLevel > 0 ? double(level) / maxLevel : 0;
    if (fraction <= 0.001)
        return halfWidth / 4;
    // With halfWidth 80, level 5 of 10 gives 40, and a level above the maximum stops at 80.
    return qRound(std::min(fraction, 1.0) * halfWidth);
}

TTerminalBarColour TerminalSpeedBarColour(const QByteArray& panelText)
{
    const QByteArray text = panelText.toLower();
    // The order ranks the words: a text with both "retry" and "traffic" is red.
    if (text.contains("error") || text.contains("retry"))
        return tbcRed;
    if (text.contains("request"))
        return tbcYellow;
    if (text.contains("traffic") || text.contains("idle"))
        return tbcLime;
    return tbcFace;
}

TTerminalFontSetting ParseTerminalFont(const QByteArray& text)
{
    TTerminalFontSetting font;
    const QByteArrayList items = text.split(',');
    font.Name = items.value(0).trimmed();
    bool ok = false;
    const int size = items.value(1).trimmed().toInt(&ok);
    if (ok)
        font.Size = size;
    // Leaving out the first two items keeps a font name containing "Bold" from setting the style.
    const QByteArray rest = items.mid(2).join(',').toLower();
    font.Bold = rest.contains("bold");
    font.Italic = rest.contains("italic");
    return font;
}

QByteArray FormatTerminalFont(const TTerminalFontSetting& font)
{
    QByteArray text = font.Name + ',' + QByteArray::number(font.Size);
    if (font.Bold)
        text += ",Bold";
    if (font.Italic)
        text += ",Italic";
    return text;
}
