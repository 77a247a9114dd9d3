// The "Iridium GO! Settings" dialog drawn offscreen: filled, read back, and the Optimizer's view.

#include <gtest/gtest.h>

#include "BvDialogs.h"
#include "ConnectionSetupForm.h"
#include "DialEntryTestStore.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace {

// The form lives on the heap because the global IridiumGOsettingsForm has to follow its life: set
// once the constructor has run, null again after the delete.
TEST(ConnectionSetupForm, FillsHidesAndReadsBack)
{
    // Widgets need a QApplication. The cast gives null both for no application object and for a
    // plain QCoreApplication, and the test is then skipped before a form is built.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    auto* form = new TIridiumGOsettingsForm(nullptr);
    EXPECT_EQ(IridiumGOsettingsForm, form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Iridium GO! Settings"));
    EXPECT_EQ(form->UserNameBox->text(), QStringLiteral("morzy"));
    EXPECT_EQ(form->MinSignalBox->text(), QStringLiteral("5"));

    // The last member, false, is ShowMinSignal, so the form has to hide the signal box and its
    // label. isVisible is also false for a child of a window not yet shown, so the two checks mean
    // something only after show().
    TIridiumGoSettings router{"10.1.1.1", "admin", "pw", 5, false};
    form->SetSettings(router);
    form->show();
    EXPECT_FALSE(form->MinSignalBox->isVisible());
    EXPECT_FALSE(form->MinSigLabel->isVisible());
    // U+00E9 must come back as the single byte 0xE9; a UTF-8 conversion would give two bytes, C3
    // A9.
    form->PasswordBox->setText(QStringLiteral("new\xe9"));
    form->MinSignalBox->setText(QStringLiteral("x"));
    const TIridiumGoSettings read = form->Settings();
    EXPECT_EQ(read.Address, "10.1.1.1");
    EXPECT_EQ(read.Password, "new\xe9");
    EXPECT_EQ(read.MinSignal, 5) << "a signal that is not a number keeps the old one";

    // ShowModal blocks until the dialog closes, so the click is queued first and runs inside its
    // event loop.
    QTimer::singleShot(0, form, [form] { form->OKbutton->click(); });
    EXPECT_EQ(form->ShowModal(), mrOk);
    delete form;
    EXPECT_EQ(IridiumGOsettingsForm, nullptr);
}

// "Network Connection Setup" on entries in memory: a modem entry fills the boxes and another kind
// does not, Close writes only what changed, new and delete keep the list true, a failed write is
// told and keeps the dialog open.
TEST(ConnectionSetupForm, NetworkConnectionSetupEditsCreatesAndDeletes)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    TMemoryEntries store;
    store.Entries["Dial1"] = {"ttyUSB0", "modem", "*99#", "ann", "pw"};
    store.Entries["Office VPN"] = {"tun0", "vpn", "", "", ""};
    TModemSetupForm form(nullptr, store);
    EXPECT_EQ(ModemSetupForm, &form);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Network Connection Setup"));
    QByteArrayList told;
    int answer = mbYesBtn;
    // Replaces the message box: the text is recorded, and answer is captured by reference, so a
    // later assignment changes the reply to the next question.
    form.Ask = [&](const QByteArray& text, bool) {
        told << text;
        return answer;
    };
    form.Fill({"Dial1", "Office VPN"}, {"ttyUSB0", "ttyACM0"}, {"COM1=Serial (ttyS0)", "COM5=USB modem (ttyACM0)"},
              "Dial1");
    EXPECT_EQ(form.PhoneNumberBox->text(), QStringLiteral("*99#"));
    EXPECT_EQ(form.LoginNameBox->text(), QStringLiteral("ann"));
    EXPECT_EQ(form.ModemBox->currentText(), QStringLiteral("ttyUSB0"));
    form.NetworkConnectionBox->setCurrentIndex(1);  // not a modem entry: the boxes stay
    EXPECT_EQ(form.PhoneNumberBox->text(), QStringLiteral("*99#"));
    form.NetworkConnectionBox->setCurrentIndex(0);
    // Index 1 is COM5; the label shows the parenthesised part of that port's description.
    form.ComPortBox->setCurrentIndex(1);
    EXPECT_EQ(form.PortDescriptionLabel->text(), QStringLiteral("(ttyACM0)"));

    // Only the port box changed: nothing is written.
    EXPECT_TRUE(form.CloseClick());
    EXPECT_EQ(store.PropertyWrites + store.CredentialWrites, 0);
    form.PhoneNumberBox->setText(QStringLiteral("555 1234"));
    // An emptied login has to be stored as empty, not taken for unchanged.
    form.LoginNameBox->clear();
    EXPECT_TRUE(form.CloseClick());
    EXPECT_EQ(store.Entries["Dial1"].Phone, "555 1234");
    EXPECT_EQ(store.Entries["Dial1"].User, "");

    form.AskName = [](QByteArray& name) {
        name = "Dial2";
        return true;
    };
    form.NewConnectionButton->click();
    EXPECT_EQ(form.NetworkConnectionBox->currentText(), QStringLiteral("Dial2"));
    EXPECT_EQ(form.NetworkConnectionBox->count(), 3);
    EXPECT_EQ(store.Entries.count("Dial2"), 1u);
    form.NewConnectionButton->click();  // exists already: listed once
    EXPECT_EQ(form.NetworkConnectionBox->count(), 3);

    // With No the entry stays in the store; the second click, with Yes, removes it from the store
    // and from the box.
    answer = mbNoBtn;
    form.DeleteConnectionButton->click();
    EXPECT_EQ(store.Entries.count("Dial2"), 1u);
    answer = mbYesBtn;
    form.DeleteConnectionButton->click();
    EXPECT_EQ(store.Entries.count("Dial2"), 0u);
    EXPECT_EQ(form.NetworkConnectionBox->findText(QStringLiteral("Dial2")), -1);
    EXPECT_EQ(told.last(), "Delete Network Connection \"Dial2\"?");

    form.NetworkConnectionBox->setCurrentIndex(form.NetworkConnectionBox->findText(QStringLiteral("Dial1")));
    store.FailWrites = true;
    // Without a changed box Close would write nothing and so could not fail.
    form.PhoneNumberBox->setText(QStringLiteral("999"));
    // Emptied so that the comparison below sees the failure message alone, without the delete
    // questions.
    told.clear();
    EXPECT_FALSE(form.CloseClick());
    EXPECT_EQ(told, QByteArrayList{"The network connection \"Dial1\" could not be saved."});
}

}  // namespace
