/*
 * Lays out message boxes and a one-line input box in code, with measures taken from the form's
 * font, and runs them modally. The shorter message calls pass through ShowMessageDialogAt, which
 * has CreateQuestionForm build the form, shows it and reads the check box back. A button's number
 * is its index in ButtonSpecs, and 1 << number is its bit in the buttons mask; default and cancel
 * buttons are passed as numbers, not bits. ShowInputQuery builds its own form from the same
 * measures.
 */
#include "BvDialogs.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "SystemInfo.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <iterator>
#include <memory>

namespace {

// name becomes the button's object name, caption holds the & that marks the shortcut letter, and
// result is the modal result set for the button.
struct ButtonSpec {
    const char* name;
    const char* caption;
    int result;
};

// In the order of the button numbers.
constexpr ButtonSpec ButtonSpecs[] = {
    {"Yes", "&Yes", mrYes},          {"No", "&No", mrNo},
    {"OK", "OK", mrOk},              {"Cancel", "Cancel", mrCancel},
    {"Abort", "&Abort", mrAbort},    {"Retry", "&Retry", mrRetry},
    {"Ignore", "&Ignore", mrIgnore}, {"All", "&All", mrAll},
    {"NoToAll", "N&o to All", mrNoToAll}, {"YesToAll", "Yes to &All", mrYesToAll},
    {"Help", "&Help", mrNone},
};
constexpr int ButtonCount = int(std::size(ButtonSpecs));

// The static is made on first use, so a handler can be set at any time. It is empty until then and
// has to be tested before a call.
std::function<void(int, const QByteArray&)>& HelpHandler()
{
    static std::function<void(int, const QByteArray&)> handler;
    return handler;
}

// Dialog measures from the form's font.
struct Measures {
    int charWidth;
    int charHeight;
    // Horizontal units are quarters of the character width, vertical ones eighths of the height,
    // both rounded to the nearest pixel. With charWidth 7, 50 units are (350 + 2) / 4 = 88.
    int HorzUnits(int units) const { return (units * charWidth + 2) / 4; }
    int VertUnits(int units) const { return (units * charHeight + 4) / 8; }
};

Measures MeasuresOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The width is the average over the 52 letters. The lower limit of 1 keeps the layout from
    // shrinking to nothing with an odd font.
    return {std::max(1, metrics.horizontalAdvance(letters) / 52), std::max(1, metrics.height())};
}

// Caption widths, measured once per caption and font for the rest of the run.
int CaptionWidth(const QFont& font, int button)
{
    static QHash<QString, int> widths;
    // The & is not drawn as a character, so it must not add to the width: N&o to All is measured
    // as No to All.
    const QString caption = QString::fromLatin1(ButtonSpecs[button].caption).remove(QLatin1Char('&'));
    const QString key = font.key() + QLatin1Char('|') + caption;
    auto found = widths.constFind(key);
    if (found != widths.constEnd())
        return found.value();
    const int width = QFontMetrics(font).horizontalAdvance(caption);
    widths.insert(key, width);
    return width;
}

QString TypeCaption(int dialogType)
{
    switch (dialogType) {
    case mtWarning: return QStringLiteral("Warning");
    case mtError: return QStringLiteral("Error");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirm");
    default: return QGuiApplication::applicationDisplayName();
    }
}

// Without an icon for the type, pixmap is left unset, so the caller may use it only after true.
bool TypeIcon(int dialogType, QStyle::StandardPixmap& pixmap)
{
    switch (dialogType) {
    case mtWarning: pixmap = QStyle::SP_MessageBoxWarning; return true;
    case mtError: pixmap = QStyle::SP_MessageBoxCritical; return true;
    case mtInformation: pixmap = QStyle::SP_MessageBoxInformation; return true;
    case mtConfirmation: pixmap = QStyle::SP_MessageBoxQuestion; return true;
    default: return false;
    }
}

int IconSize()
{
    if (OsIndex() >= 15)
        return 48;
    return QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
}

// Retry is returned even if the mask lacks it; then no button matches in CreateQuestionForm and
// none is made the default there.
int AutomaticDefault(int buttons)
{
    if (buttons & mbOK)
        return mbOKBtn;
    if (buttons & mbYes)
        return mbYesBtn;
    return mbRetryBtn;
}

// With OK alone, that one button becomes both default and cancel button.
int AutomaticCancel(int buttons)
{
    if (buttons & mbCancel)
        return mbCancelBtn;
    if (buttons & mbNo)
        return mbNoBtn;
    return mbOKBtn;
}

// Goes from the owner's window to the primary screen and then to a fixed rectangle, so there is
// always something to centre on.
QRect OwnerFrame(QWidget* owner)
{
    if (owner)
        return owner->window()->frameGeometry();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return QRect(0, 0, 800, 600);
}

void CentreOn(QWidget* form, QWidget* owner)
{
    // Uses the form's current size, so the size has to be set before this is called. A form 300
    // wide over a frame 800 wide at 100 goes to 100 + 400 - 150 = 350.
    const QRect frame = OwnerFrame(owner);
    form->move(frame.left() + frame.width() / 2 - form->width() / 2,
               frame.top() + frame.height() / 2 - form->height() / 2);
}

} // namespace

TMessageForm::TMessageForm(QWidget* owner) : TForm2(owner) {}

QCheckBox* TMessageForm::CheckBox() const
{
    // The name must stay the same as in CreateQuestionForm. The result is null for a form built
    // without the check box.
    return findChild<QCheckBox*>(QStringLiteral("NoShowCheck"));
}

void SetDialogHelpHandler(std::function<void(int, const QByteArray&)> handler)
{
    // Setting an empty function sends help requests back to the debug log.
    HelpHandler() = std::move(handler);
}

TMessageForm* CreateQuestionForm(QWidget* owner, const QByteArray& text, int dialogType, int buttons,
                                 int defaultButton, int cancelButton, bool showCheckBox,
                                 const QByteArray& checkCaption)
{
    auto* form = new TMessageForm(owner);
    // ShowMessageDialogAt still reads the check box after the form has closed, so closing must not
    // delete it.
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    form->setLayoutDirection(QGuiApplication::layoutDirection());
    auto* client = new QWidget(form);
    form->setCentralWidget(client);

    const Measures m = MeasuresOf(form->font());
    const int hMargin = m.HorzUnits(8), vMargin = m.VertUnits(8);
    const int hSpacing = m.HorzUnits(10), vSpacing = m.VertUnits(10);
    const int buttonHeight = m.VertUnits(14), buttonSpacing = m.HorzUnits(4);
    // All buttons share one width: 50 units, or more if a shown caption with 8 pixels added needs
    // it.
    int buttonWidth = m.HorzUnits(50);
    int shown = 0;
    for (int b = 0; b < ButtonCount; ++b) {
        if (buttons & (1 << b)) {
            buttonWidth = std::max(buttonWidth, CaptionWidth(form->font(), b) + 8);
            ++shown;
        }
    }

    const QString message = AnsiToUnicode(text);
    const int screenWidth = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size().width() : 800;
    // Lines wrap at half the screen width. The height of 0 is no limit; the returned rectangle is
    // as tall as the wrapped text.
    const QRect textRect = QFontMetrics(form->font())
                               .boundingRect(QRect(0, 0, screenWidth / 2, 0),
                                             Qt::TextWordWrap | Qt::TextExpandTabs, message);
    QStyle::StandardPixmap standardIcon;
    const bool hasIcon = TypeIcon(dialogType, standardIcon);
    const int iconSize = hasIcon ? IconSize() : 0;

    const int iconTextWidth = textRect.width() + (hasIcon ? hSpacing + iconSize : 0);
    // There is one gap fewer than there are buttons; with no buttons the formula would give a
    // negative width.
    const int buttonGroupWidth = shown > 0 ? shown * buttonWidth + (shown - 1) * buttonSpacing : 0;
    const int clientWidth = std::max(iconTextWidth, buttonGroupWidth) + 2 * hMargin;
    const int iconTextHeight = std::max(textRect.height(), iconSize);
    const int clientHeight = buttonHeight + iconTextHeight + vSpacing +
                             (showCheckBox ? vSpacing + m.charHeight : 0) + 2 * vMargin;
    form->setFixedSize(clientWidth, clientHeight);
    CentreOn(form, owner);

    const bool rightToLeft = form->layoutDirection() == Qt::RightToLeft;
    // Callers give positions for left-to-right, and this mirrors them if needed: in a client 400
    // wide, an icon 32 wide at 12 moves to 400 - 12 - 32 = 356.
    auto place = [&](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(rightToLeft ? clientWidth - left - width : left, top, width, height);
    };

    form->setWindowTitle(TypeCaption(dialogType));
    if (hasIcon) {
        auto* image = new QLabel(client);
        image->setObjectName(QStringLiteral("Image"));
        QPixmap pixmap = QApplication::style()->standardIcon(standardIcon).pixmap(iconSize, iconSize);
        // QIcon::pixmap may return a smaller picture than asked for, so it is scaled up to the
        // space already reserved.
        if (!pixmap.isNull() && pixmap.size() != QSize(iconSize, iconSize))
            pixmap = pixmap.scaled(iconSize, iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        image->setPixmap(pixmap);
        place(image, hMargin, vMargin, iconSize, iconSize);
    }
    auto* label = new QLabel(message, client);
    label->setObjectName(QStringLiteral("Message"));
    // Keeps a message containing < or & from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    place(label, hMargin + (hasIcon ? iconSize + hSpacing : 0), vMargin, textRect.width(), textRect.height());

    const int defaultNumber = defaultButton == mbAutomatic ? AutomaticDefault(buttons) : defaultButton;
    const int cancelNumber = cancelButton == mbAutomatic ? AutomaticCancel(buttons) : cancelButton;
    const int buttonTop = vMargin + iconTextHeight + vSpacing;
    // Moves on only for buttons that are shown, so bits missing from the mask leave no hole in the
    // row.
    int x = (clientWidth - buttonGroupWidth) / 2;
    for (int b = 0; b < ButtonCount; ++b) {
        if (!(buttons & (1 << b)))
            continue;
        auto* button = new QPushButton(QString::fromLatin1(ButtonSpecs[b].caption), client);
        button->setObjectName(QString::fromLatin1(ButtonSpecs[b].name));
        place(button, x, buttonTop, buttonWidth, buttonHeight);
        x += buttonWidth + buttonSpacing;
        form->SetButtonModalResult(button, ButtonSpecs[b].result);
        if (b == mbHelpBtn) {
            // The handler and the help fields are read at the click, not now, because
            // ShowMessageDialogAt fills in the fields after the form is built. With form as
            // context, the connection ends when the form does.
            QObject::connect(button, &QPushButton::clicked, form, [form] {
                if (HelpHandler())
                    HelpHandler()(form->HelpContext, form->HelpFile);
                else
                    WriteDebugLog(2, QByteArrayLiteral("No help for context ") + QByteArray::number(form->HelpContext));
            });
        }
        if (b == defaultNumber) {
            form->SetDefaultButton(button);
            button->setFocus();
        }
        if (b == cancelNumber)
            form->SetCancelButton(button);
    }

    if (showCheckBox) {
        auto* check = new QCheckBox(client);
        check->setObjectName(QStringLiteral("NoShowCheck"));
        check->setText(AnsiToUnicode(checkCaption.isEmpty() ? QByteArray(DefaultCheckCaption) : checkCaption));
        place(check, hMargin, buttonTop + buttonHeight + vSpacing, clientWidth - hMargin, m.charHeight);
    }
    return form;
}

int ShowMessageDialogAt(QWidget* owner, const QByteArray& text, int dialogType, int buttons, int defaultButton,
                        int cancelButton, int helpContext, bool showCheckBox, bool& checked,
                        const QByteArray& checkCaption, int left, int top, const QByteArray& helpFile)
{
    std::unique_ptr<TMessageForm> form(
        CreateQuestionForm(owner, text, dialogType, buttons, defaultButton, cancelButton, showCheckBox, checkCaption));
    // Becomes null if the form is destroyed during ShowModal, which the unique_ptr alone could not
    // tell.
    QPointer<TMessageForm> alive(form.get());
    form->HelpContext = helpContext;
    form->HelpFile = helpFile;
    // A negative coordinate keeps the centred position on that axis, so left and top work
    // independently.
    if (left >= 0)
        form->move(left, form->y());
    if (top >= 0)
        form->move(form->x(), top);
    const int result = form->ShowModal();
    // The unique_ptr has to let go of a form that is already gone, or it would be deleted twice.
    // checked then keeps its old value.
    if (!alive) {
        (void)form.release();  // freed while it was shown
        return result;
    }
    // Stored whichever button closed the form; without a check box, checked is left alone.
    if (QCheckBox* check = form->CheckBox())
        checked = check->isChecked();
    return result;
}

int ShowMessageDialog(QWidget* owner, const QByteArray& text, int dialogType, int buttons, int defaultButton,
                      int cancelButton, int helpContext)
{
    // Only fills the reference parameter; no check box is shown, so nothing is written to it.
    bool checked = false;
    return ShowMessageDialogAt(owner, text, dialogType, buttons, defaultButton, cancelButton, helpContext, false,
                               checked, QByteArray(), -1, -1, QByteArray());
}

int ShowMessageDialogWithCheckBox(QWidget* owner, const QByteArray& text, int dialogType, int buttons,
                                  int defaultButton, int cancelButton, int helpContext, bool showCheckBox,
                                  bool& checked, const QByteArray& checkCaption)
{
    return ShowMessageDialogAt(owner, text, dialogType, buttons, defaultButton, cancelButton, helpContext,
                               showCheckBox, checked, checkCaption, -1, -1, QByteArray());
}

// value supplies the starting text and receives the result. It changes only on OK, so a cancelled
// query leaves it as it was.
bool ShowInputQuery(QWidget* owner, const QByteArray& caption, const QByteArray& prompt, QByteArray& value)
{
    auto form = std::make_unique<TForm2>(owner);
    QPointer<TForm2> alive(form.get());
    form->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    form->setWindowTitle(AnsiToUnicode(caption));
    auto* client = new QWidget(form.get());
    form->setCentralWidget(client);
    const Measures m = MeasuresOf(form->font());

    auto* label = new QLabel(AnsiToUnicode(prompt), client);
    label->setObjectName(QStringLiteral("Prompt"));
    label->setTextFormat(Qt::PlainText);
    label->adjustSize();
    label->move(2 * m.charWidth, m.charHeight);
    int clientWidth = std::max(m.HorzUnits(180), label->width() + 4 * m.charWidth);

    auto* edit = new QLineEdit(client);
    edit->setObjectName(QStringLiteral("Edit"));
    // The limit applies to the starting text too, so a longer value is cut.
    edit->setMaxLength(InputQueryMaxLength);
    edit->setText(AnsiToUnicode(value));
    edit->selectAll();
    const int editTop = label->y() + label->height() + m.charHeight / 4;
    edit->setGeometry(label->x(), editTop, 41 * m.charWidth, edit->sizeHint().height());
    clientWidth = std::max(clientWidth, edit->x() + edit->width() + 2 * m.charWidth);

    const int buttonTop = editTop + edit->height() * 3 / 2;
    const int buttonWidth = m.HorzUnits(50), buttonHeight = m.VertUnits(14);
    auto* ok = new QPushButton(QStringLiteral("OK"), client);
    ok->setObjectName(QStringLiteral("OK"));
    // OK spans units 38 to 88 and Cancel 92 to 142, a gap of 4. In the minimum width of 180 this
    // leaves 38 on each side.
    ok->setGeometry(m.HorzUnits(38), buttonTop, buttonWidth, buttonHeight);
    form->SetButtonModalResult(ok, mrOk);
    form->SetDefaultButton(ok);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), client);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->setGeometry(m.HorzUnits(92), buttonTop, buttonWidth, buttonHeight);
    form->SetButtonModalResult(cancel, mrCancel);
    form->SetCancelButton(cancel);
    // The width has now grown to fit the widest of prompt, edit field and button row, so the form
    // can be given its fixed size.
    clientWidth = std::max(clientWidth, cancel->x() + buttonWidth + 2 * m.charWidth);

    form->setFixedSize(clientWidth, buttonTop + buttonHeight * 3 / 2);
    CentreOn(form.get(), owner);
    edit->setFocus();

    const int result = form->ShowModal();
    // The edit field went with the form, so there is no text to read and the query counts as
    // cancelled.
    if (!alive) {
        (void)form.release();
        return false;
    }
    if (result != mrOk)
        return false;
    value = UnicodeToAnsi(edit->text());
    return true;
}
