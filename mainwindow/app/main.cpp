// Brevant3: the radio e-mail station.

#include "Codepage.h"
#include "MainForm.h"
#include "ProgramStart.h"
#include "StationStart.h"

#include <QApplication>

// Passes the command line, without the program name, to StartStation and runs the event loop only
// if that returns a window, which is destroyed before RunProgramExit.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QByteArrayList parameters;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        parameters += UnicodeToAnsi(arguments[i]);

    int result = 0;
    if (std::unique_ptr<TMainForm> form = StartStation(parameters))
        result = app.exec();
    RunProgramExit();
    return result;
}
