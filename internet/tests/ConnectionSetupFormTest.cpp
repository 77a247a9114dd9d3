// The "Iridium GO! Settings" dialog drawn offscreen: filled, read back, and the Optimizer's view.

#include <gtest/gtest.h>

#include "ConnectionSetupForm.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace {

TEST(ConnectionSetupForm, FillsHidesAndReadsBack)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    auto* form = new TIridiumGOsettingsForm(nullptr);
    EXPECT_EQ(IridiumGOsettingsForm, form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Iridium GO! Settings"));
    EXPECT_EQ(form->UserNameBox->text(), QStringLiteral("morzy"));
    EXPECT_EQ(form->MinSignalBox->text(), QStringLiteral("5"));

    TIridiumGoSettings router{"10.1.1.1", "admin", "pw", 5, false};
    form->SetSettings(router);
    form->show();
    EXPECT_FALSE(form->MinSignalBox->isVisible());
    EXPECT_FALSE(form->MinSigLabel->isVisible());
    form->PasswordBox->setText(QStringLiteral("new\xe9"));
    form->MinSignalBox->setText(QStringLiteral("x"));
    const TIridiumGoSettings read = form->Settings();
    EXPECT_EQ(read.Address, "10.1.1.1");
    EXPECT_EQ(read.Password, "new\xe9");
    EXPECT_EQ(read.MinSignal, 5) << "a signal that is not a number keeps the old one";

    QTimer::singleShot(0, form, [form] { form->OKbutton->click(); });
    EXPECT_EQ(form->ShowModal(), mrOk);
    delete form;
    EXPECT_EQ(IridiumGOsettingsForm, nullptr);
}

}  // namespace
