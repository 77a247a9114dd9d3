#include "CoreServices.h"

#include "DecoderList.h"
#include "Mail.h"
#include "StoreSeams.h"

#include <gtest/gtest.h>

TEST(CoreServices, StartUpInstallsTheRealServices)
{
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
    EXPECT_NE(CreateDriver("PTC-IIusb", error), nullptr) << error.constData();

    SetMailCodecs(codecsBefore);
    SetStoreSeams(seamsBefore);
}
