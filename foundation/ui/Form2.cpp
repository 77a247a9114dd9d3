/*
 * Carries a window from construction to closing: who deletes it, whether it has a parent when
 * first shown, where it opens and how a modal run ends. Result buttons and the close box lead to
 * SetModalResult, which stores the answer and quits the event loop that ShowModal keeps on its
 * stack; Enter and Escape get there by clicking a button. modalLoop_ is set only while that loop
 * runs.
 */
#include "Form2.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

// A window with its own taskbar button gets no Qt parent, so the tie to the owner's destroyed
// signal does the deleting that a parent would do.
TForm2::TForm2(QWidget* owner, bool autoStarted, bool ownTaskbarButton)
    : QMainWindow(ownTaskbarButton ? nullptr : owner), AutoStarted(autoStarted),
      OwnTaskbarButton(ownTaskbarButton), owner_(owner)
{
    TieToOwner(ownTaskbarButton && owner);
}

TForm2::TForm2(QWidget* owner) : TForm2(owner, false, false) {}

TForm2::~TForm2()
{
    if (modalLoop_)
        modalLoop_->quit();
}

bool TForm2::HasOwnTaskbarButton() const
{
    return OwnTaskbarButton || objectName() == QLatin1StringView("MainForm");
}

void TForm2::TieToOwner(bool tie)
{
    QObject::disconnect(ownerTie_);
    ownerTie_ = {};
    if (tie && owner_)
        ownerTie_ = connect(owner_, &QObject::destroyed, this, [this] { delete this; });
}

// Where the window sits, decided when it is first shown.
void TForm2::ApplyWindowParams()
{
    const Qt::WindowFlags flags = windowFlags() | Qt::Window;
    if (HasOwnTaskbarButton()) {
        if (parentWidget()) {
            setParent(nullptr, flags);
            TieToOwner(true);
        }
    } else if (!parentWidget() && owner_) {
        TieToOwner(false);
        setParent(owner_, flags);
    }
}

void TForm2::setVisible(bool visible)
{
    if (visible) {
        // The flag is used up by one show; a hide passes by without touching it.
        if (skipNextShow_) {
            skipNextShow_ = false;
            return;
        }
        // Decided here and not in the constructor, because the object name and OwnTaskbarButton
        // may be set in between; once the native window exists the choice stays.
        if (!testAttribute(Qt::WA_WState_Created))
            ApplyWindowParams();
    }
    QMainWindow::setVisible(visible);
}

int TForm2::ShowModal()
{
    modalResult_ = mrNone;
    skipNextShow_ = false;
    setWindowModality(Qt::ApplicationModal);
    CentreOnOwner();
    show();
    QPointer<TForm2> alive(this);
    // A handler run by show may already have set a result. No loop was there to be quit, so
    // entering one now would wait for a second answer.
    if (modalResult_ == mrNone) {
        QEventLoop loop;
        modalLoop_ = &loop;
        loop.exec(QEventLoop::DialogExec);
        // The form was deleted while the loop ran: its destructor quit the loop, and no member may
        // be touched from here on.
        if (!alive)
            return mrCancel;
        modalLoop_ = nullptr;
    }
    hide();
    setWindowModality(Qt::NonModal);
    return modalResult_;
}

void TForm2::CentreOnOwner()
{
    // Never placed: over the middle of its owner, as a dialog opens, and kept on the owner's screen.
    if (testAttribute(Qt::WA_Moved) || isVisible())
        return;
    QWidget* owner = owner_ ? owner_->window() : parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner || !owner->isVisible())
        return;
    if (!testAttribute(Qt::WA_Resized))
        adjustSize();
    QRect bounds(QPoint(0, 0), size());
    bounds.moveCenter(owner->geometry().center());
    if (const QScreen* screen = owner->screen()) {
        const QRect area = screen->availableGeometry();
        // Right and bottom are limited before left and top, so a window larger than the screen
        // keeps its top-left corner in view: at 2100 wide on an area from 0 to 1919, left becomes
        // -180 and then 0.
        bounds.moveRight(std::min(bounds.right(), area.right()));
        bounds.moveBottom(std::min(bounds.bottom(), area.bottom()));
        bounds.moveLeft(std::max(bounds.left(), area.left()));
        bounds.moveTop(std::max(bounds.top(), area.top()));
    }
    move(bounds.topLeft());
}

void TForm2::SetModalResult(int result)
{
    modalResult_ = result;
    if (result != mrNone && modalLoop_)
        modalLoop_->quit();
}

void TForm2::SetButtonModalResult(QAbstractButton* button, int result)
{
    if (result == mrNone)
        return;
    connect(button, &QAbstractButton::clicked, this, [this, result] { SetModalResult(result); });
}

void TForm2::SetDefaultButton(QPushButton* button)
{
    if (defaultButton_)
        defaultButton_->setDefault(false);
    defaultButton_ = button;
    if (button)
        button->setDefault(true);
}

void TForm2::SetCancelButton(QPushButton* button)
{
    cancelButton_ = button;
}

void TForm2::keyPressEvent(QKeyEvent* event)
{
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Escape && cancelButton_ && cancelButton_->isEnabled()) {
            cancelButton_->click();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            auto* focused = qobject_cast<QPushButton*>(focusWidget());
            QPushButton* target = (focused && focused->isEnabled()) ? focused : defaultButton_.data();
            if (target && target->isEnabled()) {
                target->click();
                return;
            }
        }
    }
    QMainWindow::keyPressEvent(event);
}

void TForm2::closeEvent(QCloseEvent* event)
{
    // Closing the window does not end the loop by itself; a result set earlier is kept.
    if (modalLoop_ && modalResult_ == mrNone)
        SetModalResult(mrCancel);
    QMainWindow::closeEvent(event);
}

void ClearVisibleState(TForm2* form)
{
    if (form)
        form->skipNextShow_ = true;
}
