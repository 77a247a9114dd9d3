#include "SecurityFile.h"

#include <gtest/gtest.h>

#include "ThreadStringList.h"

// A security file of fifty thousand entries, every other one a "Password": each used to cost a
// search of the whole list (start-up hung for hours).
TEST(SecurityFileTest, ManyPasswordEntriesDroppedInOnePass)
{
    const int pairs = 50000;
    QByteArray text;
    for (int i = 0; i < pairs; ++i)
        text += "Key" + QByteArray::number(i) + "=v\r\n" + (i % 2 ? "password=x\r\n" : "Password=y\r\n");
    text += "Login OK=0\r\nPasswords=kept\r\n";
    TThreadStringList settings;
    settings.SetValue("Login OK", "1");
    ApplySecurityText(settings, text);
    EXPECT_EQ(settings.Count(), pairs + 2);
    EXPECT_EQ(settings.IndexOfName("Password"), -1);
    EXPECT_EQ(settings.GetValue("Key49999"), QByteArrayLiteral("v"));
    EXPECT_EQ(settings.GetValue("Passwords"), QByteArrayLiteral("kept"));
    EXPECT_EQ(settings.GetValue("Login OK"), QByteArrayLiteral("1"));
}
