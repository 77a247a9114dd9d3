#pragma once
// TStartupForm: the splash window shown while the station starts. It shows the product, whether
// the station is a server or a client and the version; "Splash.bmp" in the program folder, when
// present, is its picture. The main window closes it once it has been up for more than 3 seconds;
// a double-click or Escape closes it at once. Closing frees it, and its end clears StartupForm.
// Main thread only.

#include "Form2.h"
#include "ProgramClock.h"

#include <QByteArray>
#include <QRect>

class QLabel;
class TSystemsList;

class TStartupForm : public TForm2
{
    Q_OBJECT

public:
    // programFolder: where "Splash.bmp" is looked for (empty: ProgramRootPath, else the
    // executable's folder).
    explicit TStartupForm(QWidget* owner, const QByteArray& programFolder = QByteArray());
    ~TStartupForm() override;

    QWidget* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;

    // Program time of the last show; 0 before.
    TDateTime ShownAt = 0;
    bool SplashPictureShown() const { return splashPicture_; }
    // Closes the window when more than 3 seconds have passed since it was shown; true when it did.
    bool CloseWhenDue();

    // "Server" when an enabled system of the list is a server, else "client" (also for no list).
    static QByteArray StationKindText(const TSystemsList* list);
    // The window's rectangle moved so that it lies inside the screen (left and top first).
    static QRect KeepInside(const QRect& window, const QRect& screen);
    // Centred over the owner and kept inside the screen; the main window calls it again once it has
    // its place, which comes after the splash showed.
    void PlaceOverOwner();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void PrepareShow();

    QByteArray programFolder_;
    bool splashPicture_ = false;
};

// The splash window while it exists.
extern TStartupForm* StartupForm;

inline constexpr char SplashPictureFileName[] = "Splash.bmp";
inline constexpr int SplashWidth = 327;
inline constexpr int SplashHeight = 245;
// Seconds the splash stays at least.
inline constexpr double SplashSeconds = 3.0;
