#include "CoreServices.h"

#include "AGWDriver.h"
#include "AddressBook.h"
#include "CatalogUpdate.h"
#include "GatewayForward.h"
#include "HALDriver.h"
#include "IridiumGo.h"
#include "ItemLists.h"
#include "KAMDriver.h"
#include "LoopDrivers.h"
#include "MFJDriver.h"
#include "MailAccounts.h"
#include "MainSettings.h"
#include "MessageOps.h"
#include "MessageParser.h"
#include "MimeBuild.h"
#include "MimeParse.h"
#include "OwnAddresses.h"
#include "NumberText.h"
#include "Optimizer.h"
#include "PKDriver.h"
#include "PTC1Driver.h"
#include "PTC2Driver.h"
#include "PositionSettings.h"
#include "Proposals.h"
#include "RadioControlThread.h"
#include "Router.h"
#include "SessionOpening.h"
#include "SettingsMessages.h"
#include "ShadowMail.h"
#include "StoreSeams.h"

void InstallCoreServices()
{
    InstallMimeBuilding();
    InstallMimeParsing();
    InstallMessageParser();
    InstallRouter();
    InstallGatewayForwarding();  // router seams: after the router
    InstallSettingsMessages();  // router processors: after the router
    InstallShadowMail();
    InstallCatalogServices();  // router and migration seams: after the router
    InstallOwnAddressSeams();
    {
        TStoreSeams seams = StoreSeams();
        seams.IsReservedAddress = [](const QByteArray& address) {
            return IsInList(address, MainSettings.ReservedAddresses);
        };
        SetStoreSeams(seams);
    }
    InstallAddressBookSeams();
    InstallMsgListRebuildSeams();  // after the router and own addresses: it takes them over
    InstallMailAccounts();
    InstallIridiumGo();  // dial devices of the link dialer
    InstallOptimizer();
    InstallPTC2DriverCreator();
    InstallLoopDriverCreators();
    InstallAGWDriverCreator();
    InstallKAMDriverCreator();
    InstallPK232DriverCreator();
    InstallHALDriverCreator();
    InstallPTC1DriverCreator();
    InstallMFJDriverCreator();
    InstallRadioControlThread();
    InstallSendListConverters();

    // What a session's opening asks of the station.
    TOpeningSeams opening;
    opening.Bzip2Ability = [] { return true; };  // bzip2 is linked in
    opening.SendPosition = [] { return !MainSettings.SuppressQTH; };
    opening.CurrentPosition = KnownCurrentPosition;
    SetOpeningSeams(opening);
}
