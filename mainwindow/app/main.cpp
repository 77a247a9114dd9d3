// Brevant3: the radio e-mail station.

#include "Codepage.h"
#include "CoreServices.h"
#include "MainForm.h"
#include "ProgramStart.h"

#include <QApplication>

#include <memory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QByteArrayList parameters;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        parameters += UnicodeToAnsi(arguments[i]);

    RunProgramStart(parameters);
    InstallCoreServices();
    QCoreApplication::setApplicationName(AnsiToUnicode(ProductName));
    QCoreApplication::setApplicationVersion(AnsiToUnicode(ProductVersion));

    int result = 0;
    if (!StartupAborted) {
        auto form = std::make_unique<TMainForm>();
        if (form->FormCreate()) {
            form->show();
            result = app.exec();
        }
    }
    RunProgramExit();
    return result;
}
