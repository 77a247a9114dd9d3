/*
 * Installs the real codecs and store hooks over whatever the process had, checks that both tables
 * changed and that a driver can be made for the listed types, then puts the old tables back.
 */
#include "CoreServices.h"

#include "DecoderList.h"
#include "Mail.h"
#include "StoreSeams.h"

#include <gtest/gtest.h>

TEST(CoreServices, StartUpInstallsTheRealServices)
{
    // Copies, not references: InstallCoreServices replaces the global tables, and lines at the end
    // restore these.
    const TMailCodecs codecsBefore = MailCodecs();
    const TStoreSeams seamsBefore = StoreSeams();

    InstallCoreServices();
    const TMailCodecs& codecs = MailCodecs();
    EXPECT_NE(codecs.ParseMessage, codecsBefore.ParseMessage);
    EXPECT_NE(codecs.MimeEncodeMail, codecsBefore.MimeEncodeMail);
    EXPECT_NE(codecs.MimeDecodeMail, codecsBefore.MimeDecodeMail);
    EXPECT_TRUE(bool(StoreSeams().RouteMessage));
    EXPECT_TRUE(bool(StoreSeams().RouteMessageFile));

    QByteArray error;
    for (const char* type : {"PTC-IIusb", "KAM", "PK-232", "DXP38", "PTC-1", "MFJ-1276", "MFJ-1278B"})
        EXPECT_NE(CreateDriver(type, error), nullptr) << type << ": " << error.constData();

    SetMailCodecs(codecsBefore);
    SetStoreSeams(seamsBefore);
}
