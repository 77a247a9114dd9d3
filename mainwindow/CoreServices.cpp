#include "CoreServices.h"

#include "AGWDriver.h"
#include "AddressBook.h"
#include "CatalogUpdate.h"
#include "GatewayForward.h"
#include "LoopDrivers.h"
#include "MailAccounts.h"
#include "MessageOps.h"
#include "MessageParser.h"
#include "MimeBuild.h"
#include "MimeParse.h"
#include "OwnAddresses.h"
#include "PTC2Driver.h"
#include "Proposals.h"
#include "RadioControlThread.h"
#include "Router.h"
#include "SettingsMessages.h"
#include "ShadowMail.h"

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
    InstallAddressBookSeams();
    InstallMsgListRebuildSeams();  // after the router and own addresses: it takes them over
    InstallMailAccounts();
    InstallPTC2DriverCreator();
    InstallLoopDriverCreators();
    InstallAGWDriverCreator();
    InstallRadioControlThread();
    InstallSendListConverters();
}
