// The wizard's rules without a window: the radio type shown for stored keys, the modem baud
// corrections and the closing page's notes.

#include "SetupWizard.h"

#include <gtest/gtest.h>

TEST(SetupWizardRules, ShownRadioTypeFromStoredKeys)
{
    struct TCase {
        const char* stored;
        const char* address;
        const char* shown;
    };
    // For "Icom-NMEA" the address picks the model: "3" shows Icom-M710RT, an empty one Icom-M710,
    // and "7" leaves the key as stored. An empty key shows Icom-M802.
    const TCase cases[] = {
        {"", "", "Icom-M802"},           {"Icom-NMEA", "3", "Icom-M710RT"}, {"Icom-NMEA", "7", "Icom-NMEA"},
        {"Icom-NMEA", "", "Icom-M710"},  {"Icom*", "", "Icom-CIV"},         {"Icom", "", "Icom-CIV"},
        {"Kenwood*", "", "Kenwood"},     {"sg-2000", "", "SGC-2000"},       {"Yaesu", "", "Yaesu"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(WizardShownRadioType(c.stored, c.address), c.shown);
    }
}

TEST(SetupWizardRules, ModemBaudCorrectionsAndNotes)
{
    // The correction for this modem goes by position in the list, so the order counts: 2400 at
    // index 1 is two places below 9600 at index 3 and is raised to it, while 4800 at index 2 is
    // one below and stays.
    const QByteArrayList kam{"1200", "2400", "4800", "9600"};
    EXPECT_EQ(CorrectedModemBaud("DR-7400", {}, "57600"), "115200");
    EXPECT_EQ(CorrectedModemBaud("PTC-IIex", {}, "9600"), "57600");
    EXPECT_EQ(CorrectedModemBaud("PTC-IIpro", {}, "38400"), "38400");
    EXPECT_EQ(CorrectedModemBaud("KAM+", kam, "2400"), "9600");  // more than one place below the last
    EXPECT_EQ(CorrectedModemBaud("KAM+", kam, "4800"), "4800");
    EXPECT_EQ(CorrectedModemBaud("KAM+", kam, ""), "9600");

    EXPECT_EQ(FirmwareNote("PTC-IIusb", "3.3c"),
              "Your PTC-IIusb modem has version 3.3c firmware, this should be updated to ver 3.4 or later.");
    EXPECT_EQ(FirmwareNote("PTC-IIusb", "3.4"), "");
    // An unknown version gives no note here, while the PK-232 below gets its note even without
    // one.
    EXPECT_EQ(FirmwareNote("PTC-IIusb", ""), "");
    EXPECT_TRUE(FirmwareNote("PK-232", "").startsWith("The PK-232 modem requires ver 7.1 firmware"));
    EXPECT_EQ(RadioNote(false, "Kenwood", "KAM+"),
              "Audio levels MUST be set.\r\nRefer to the modem's instruction maual for directions.");
    // With no modem there are no audio levels to set, so the note stays empty.
    EXPECT_EQ(RadioNote(false, "Kenwood", "None"), "");
    EXPECT_TRUE(RadioNote(true, "Kenwood", "PTC-IIex").startsWith("Other radio settings are available"));
    EXPECT_EQ(DefaultRemoteID("icom-m803"), "20");
    EXPECT_EQ(DefaultRemoteID("Icom-NMEA"), "00");
}
