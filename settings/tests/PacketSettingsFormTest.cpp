// The packet settings dialog offscreen: what it shows for a section and what OK writes.

#include "PacketSettingsForm.h"

#include "IniFile2.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

}  // namespace

TEST(PacketSettingsForm, ShowsSectionAndWritesOnOk)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TIniFile2 ini(QFile::encodeName(dir.path()) + "/Brevant.ini");
    ini.WriteString("Packet Server", "DecoderType", "PTC-IIusb");
    // The file holds milliseconds and the dialog shows seconds: 60000 appears as "60", and the 120
    // typed further down is stored as 120000.
    ini.WriteString("Packet Server", "Check Time", "60000");

    TPacketPropForm server(nullptr, "Packet Server", &ini, {"COM1", "COM33"});
    EXPECT_EQ(server.DecoderBox->count(), 10);
    EXPECT_EQ(server.DecoderBox->currentText(), QStringLiteral("PTC-IIusb"));
    // No "Port Settings" key exists yet, so the rate shown is the default of the stored type.
    EXPECT_EQ(server.BaudRateBox->currentText(), QStringLiteral("115200"));
    EXPECT_FALSE(server.PortPages->isTabVisible(1));
    EXPECT_EQ(server.Pages[0].CheckTimeEdit->text(), QStringLiteral("60"));
    EXPECT_EQ(server.Pages[0].RadioBaudBox->itemText(0), QStringLiteral("R300"));

    // Changing the type applies its rules at once, without OK: the second port's tab appears, but
    // its frame limit stays greyed because both ports share the first page's value.
    server.DecoderBox->setCurrentText(QStringLiteral("PTC-II"));
    EXPECT_TRUE(server.PortPages->isTabVisible(1));
    EXPECT_FALSE(server.Pages[1].MaxFramesEdit->isEnabled());
    server.ComPortBox->setCurrentText(QStringLiteral("COM33"));
    server.Pages[0].MaxFramesEdit->setText(QStringLiteral("6"));
    server.Pages[0].CheckTimeEdit->setText(QStringLiteral("120"));
    // click() runs the connected handlers before it returns, so the result and the file can be
    // checked straight away without an event loop.
    server.OKButton->click();
    EXPECT_EQ(server.ModalResult(), mrOk);
    EXPECT_EQ(ini.ReadString("Packet Server", "DecoderType", ""), "PTC-II");
    // Switching the type leaves the chosen rate alone: 57600 is the default for PTC-II, yet the
    // 115200 already in the box is what gets stored.
    EXPECT_EQ(ini.ReadString("Packet Server", "Port Settings", ""), "COM33:115200,N,8,1");
    EXPECT_EQ(ini.ReadInteger("Packet Server", "Max Frames 2", 0), 6);
    EXPECT_EQ(ini.ReadInteger("Packet Server", "Check Time", 0), 120000);

    TPacketPropForm client(nullptr, "Packet Client", &ini, {"COM1"});
    // The client offers the ten server types plus nine more.
    EXPECT_EQ(client.DecoderBox->count(), 19);
    client.DecoderBox->setCurrentText(QStringLiteral("KAM+"));
    EXPECT_FALSE(client.Pages[0].TxLevelEdit->isEnabled());
    EXPECT_EQ(client.Pages[0].RadioBaudBox->itemText(0), QStringLiteral("300"));
}

// A stored modem type the list does not offer stays what OK writes; the dialog never switches the
// packet window to another modem on its own.
TEST(PacketSettingsForm, KeepsAStoredTypeTheListDoesNotOffer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TIniFile2 ini(QFile::encodeName(dir.path()) + "/Brevant.ini");
    // The client section has no type of its own and falls back to this one, while the server
    // section below names a type that only the client list contains. That covers both ways to meet
    // a type that is not offered.
    ini.WriteString("Hardware", "DecoderType", "KAM");
    ini.WriteString("Hardware", "KAM Port", "COM1:9600,N,8,1");
    ini.WriteString("Packet Server", "DecoderType", "KAM-XL");
    for (const char* section : {"Packet Client", "Packet Server"}) {
        TPacketPropForm form(nullptr, section, &ini, {"COM1"});
        // Has to be read before the click, since OK writes the section's own key and the fallback
        // to Hardware would no longer be exercised.
        const QByteArray stored = ini.ReadString(section, "DecoderType", ini.ReadString("Hardware", "DecoderType", ""));
        EXPECT_EQ(form.DecoderBox->currentText(), QString::fromLatin1(stored)) << section;
        form.OKButton->click();
        EXPECT_EQ(ini.ReadString(section, "DecoderType", ""), stored) << section;
    }
}
