// Tovimar: the forecast and fax viewer.

#include "Codepage.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "ViewerMainForm.h"
#include "ViewerStart.h"

#include <QApplication>
#include <QLocale>

#include <clocale>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Must follow the QApplication constructor, which on Unix takes the locale from the
    // environment and could bring in a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    QCoreApplication::setApplicationName(QLatin1StringView(ViewerApplicationTitle));
    QCoreApplication::setApplicationVersion(AnsiToUnicode(ViewerVersionText()));

    const QStringList arguments = QCoreApplication::arguments();
    QByteArrayList parameters;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        parameters += UnicodeToAnsi(arguments[i]);

    int result = 0;
    {
        // The inner scope destroys the form before the instance is released and while the
        // application object still exists.
        tovimar::TMainForm form;
        if (!form.FormCreate(parameters))
            return 1;
        // Declared after the form it refers to, so it is destroyed first.
        TTerminationSignals signalsEnd([&form](int) { form.close(); });
        form.show();
        result = app.exec();
    }
    ReleaseInstance();
    return result;
}
