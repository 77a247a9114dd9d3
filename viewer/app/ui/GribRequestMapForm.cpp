/*
 * Runs the viewer's request map: it adds a request button to the station's window, opens and
 * closes the GRIB and spot dialogs, and carries values both ways between them and the map. The map
 * pushes a changed area into the GRIB dialog through the SetDialogArea hook; TakeDialogValues
 * brings a dialog's values back into rules_->State and redraws. The dialogs are reached through
 * global pointers, which are null while no dialog is open. If the base window ends up without a
 * world picture, one is drawn from the coastlines.
 */
#include "GribRequestMapForm.h"

#include "Codepage.h"
#include "Coastline.h"
#include "FetchRequests.h"
#include "Folders.h"
#include "GribRequestParamForm.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "RenderPasses.h"
#include "NumberText.h"
#include "ViewerModels.h"
#include "ViewerRequestMap.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

namespace tovimar {

TGribRequestMapForm* GribRequestMapForm = nullptr;

TGribRequestMapForm::TGribRequestMapForm(QWidget* owner, TIniFile2* ini, int onlineState, double ownLatitude,
                                         double ownLongitude)
    : TGribRequestForm(owner, std::make_unique<TViewerRequestMap>(ini),
                       {CommonRootPath + RequestWorldMapFileName, UserRootPath + RequestWorldMapFileName}),
      ini_(ini), onlineState_(onlineState), ownLatitude_(ownLatitude), ownLongitude_(ownLongitude)
{
    GribRequestMapForm = this;
    setObjectName(QStringLiteral("GribRequestMapForm"));
    TargetSizeCheck->hide();
    TargetSizeBox->hide();
    // clear() and the first addItem() change the current index and so emit signals; redrawing_ is
    // up for just this refill.
    redrawing_ = true;
    GribModelBox->clear();
    for (const QByteArray& name : ViewerModelBoxNames())
        GribModelBox->addItem(AnsiToUnicode(name));
    redrawing_ = false;

    // Drops the connections made by the base window first; otherwise a click would run its handler
    // as well as ParamButtonClick.
    disconnect(ParamButton, nullptr, this, nullptr);
    ParamButton->setText(QStringLiteral("Next"));
    connect(ParamButton, &QToolButton::clicked, this, [this] { ParamButtonClick(true); });
    RequestButton = new QPushButton(QStringLiteral("Request"), this);
    RequestButton->setObjectName(QStringLiteral("RequestButton"));
    RequestButton->setToolTip(QStringLiteral("Request this grib with same parameters"));
    ModelBar->insertWidget(ModelBar->indexOf(ParamButton) + 1, RequestButton);
    connect(RequestButton, &QPushButton::clicked, this, [this] { ParamButtonClick(false); });
    connect(SpotButton, &QToolButton::clicked, this, [this] { CloseDialogs(); });
    SetOnlineState(onlineState);

    // The opening hooks capture this; the closing ones go through the global pointers and do
    // nothing when no dialog is open.
    TGribRequestHooks& hooks = rules_->Hooks;
    hooks.OpenGribDialog = [this] { ParamButtonClick(true); };
    hooks.OpenSpotDialog = [this] { ParamButtonClick(true); };
    hooks.CloseGribDialog = [] {
        if (GribRequestParamForm)
            GribRequestParamForm->close();
    };
    hooks.CloseSpotDialog = [] {
        if (SpotRequestParamForm)
            SpotRequestParamForm->close();
    };
    MapRules().SetDialogArea = [](float north, float south, float west, float east) {
        if (GribRequestParamForm)
            GribRequestParamForm->SetArea(north, south, west, east);
    };
    if (world_.isNull() && CoastlinesInstalled())
        world_ = CoastlineWorldBitmap();
}

QImage TGribRequestMapForm::CoastlineWorldBitmap()
{
    // The viewer's coastline sets drawn once onto a layer of the world map's size and projection
    // (8 pixels a degree, the equator on row 1117), then laid twice side by side.
    const auto& draw = MapDrawHooks().DrawCoastlines;
    // Without a draw hook the result is a null image, and world_ stays null.
    if (!draw)
        return {};
    TMapImage image(WorldMapFileWidth, WorldBitmapHeight);
    TMapLayer* layer = image.AddLayer("MapLayer");
    layer->SetSize(WorldMapFileWidth, WorldBitmapHeight);
    layer->Clear(0xFFFFFFFFu);
    layer->PixelsPerDegree = float(WorldMapFileWidth) / 360;
    layer->North = float(TWorldMapView::WorldYToLat(0));
    layer->South = float(TWorldMapView::WorldYToLat(WorldBitmapHeight));
    layer->West = 0;
    layer->East = 360;
    TGribLayers layers;
    draw(layers, *layer, *layer);
    // 16 bits a pixel keep the land colour and the shore's shades at half the size of 32.
    const QImage once = layer->Bitmap.convertToFormat(QImage::Format_RGB16);
    QImage world(WorldBitmapWidth, WorldBitmapHeight, QImage::Format_RGB16);
    if (once.isNull() || world.isNull())
        return {};
    // Two bytes a pixel: 8 pixels a degree give 2880 columns and 5760 bytes. The loop writes two
    // such runs into a row, so WorldBitmapWidth must be at least twice WorldMapFileWidth.
    const size_t rowBytes = size_t(WorldMapFileWidth) * 2;
    for (int y = 0; y < WorldBitmapHeight; ++y) {
        memcpy(world.scanLine(y), once.constScanLine(y), rowBytes);
        memcpy(world.scanLine(y) + rowBytes, once.constScanLine(y), rowBytes);
    }
    return world;
}

TGribRequestMapForm::~TGribRequestMapForm()
{
    // rules_ belongs to the base part, which is destroyed after this body, so the hook can still
    // be reached here.
    MapRules().SetDialogArea = nullptr;
    if (GribRequestMapForm == this)
        GribRequestMapForm = nullptr;
}

TViewerRequestMap& TGribRequestMapForm::MapRules()
{
    // The cast holds because the constructor hands the base a TViewerRequestMap.
    return static_cast<TViewerRequestMap&>(*rules_);
}

// Relies on the order of the TOnlineState values: osOnline to osAuthOK fetch directly,
// osViaBrevant posts a message. Other states disable the button and leave its text as it was.
void TGribRequestMapForm::SetOnlineState(int onlineState)
{
    onlineState_ = onlineState;
    if (onlineState >= osOnline && onlineState <= osAuthOK)
        RequestButton->setText(QStringLiteral("Fetch"));
    else if (onlineState == osViaBrevant)
        RequestButton->setText(QStringLiteral("Post Request"));
    RequestButton->setEnabled(onlineState >= osOnline && onlineState <= osViaBrevant);
}

void TGribRequestMapForm::showEvent(QShowEvent* event)
{
    TGribRequestForm::showEvent(event);
    rules_->TargetSizeEnabled = false;
    SetOnlineState(onlineState_);
}

void TGribRequestMapForm::CloseDialogs()
{
    if (GribRequestParamForm)
        GribRequestParamForm->close();
    if (SpotRequestParamForm)
        SpotRequestParamForm->close();
}

void TGribRequestMapForm::closeEvent(QCloseEvent* event)
{
    // The base may refuse the close. closed_ keeps a second close event from queuing another
    // deletion.
    TGribRequestForm::closeEvent(event);
    if (!event->isAccepted() || closed_)
        return;
    closed_ = true;
    CloseDialogs();
    deleteLater();
}

// Works as a toggle: if the dialog of the current mode exists, it is closed and nothing new is
// opened.
void TGribRequestMapForm::ParamButtonClick(bool fromParamButton)
{
    const TGribRequestState& state = rules_->State;
    const QByteArray model = UnicodeToAnsi(GribModelBox->currentText());
    if (state.GribMode) {
        if (GribRequestParamForm) {
            GribRequestParamForm->close();
            return;
        }
        const TRequestArea& a = state.RequestArea;
        // The pointer isn't kept here: the dialog enters itself in GribRequestParamForm and,
        // depending on fromParamButton, shows itself or posts its request.
        new TGribRequestParamForm(this, fromParamButton, float(a.North), float(a.South), float(a.West), float(a.East),
                                  model, ini_, onlineState_);
        return;
    }
    if (SpotRequestParamForm) {
        SpotRequestParamForm->close();
        return;
    }
    auto* dialog = new TSpotRequestParamForm(this, state.SpotLat, state.SpotLon, model, ini_, onlineState_);
    dialog->show();
}

// The GRIB dialog comes first if both are open. Its speed, course, hours and parameters are taken
// even when its area can't be read.
void TGribRequestMapForm::TakeDialogValues()
{
    TGribRequestState& state = rules_->State;
    if (GribRequestParamForm) {
        double north = 0, south = 0, west = 0, east = 0, dLat = 0, dLon = 0;
        GribRequestParamForm->GetAreaAndSpacing(north, south, west, east, dLat, dLon);
        // Equal longitude texts of an area all round the globe still mean all round.
        const TRequestArea& shown = state.RequestArea;
        // An area from 10 to 370 degrees shows the same text in both boxes and reads back as 10
        // and 10; adding 360 keeps it from shrinking to zero width.
        if (east == west && west != NoValue && shown.East - shown.West >= 360 - 0.001)
            east = west + 360;
        // One unreadable bound, as while the operator is typing, leaves the whole previous area in
        // place.
        if (north != NoValue && south != NoValue && west != NoValue && east != NoValue)
            state.RequestArea = TRequestArea{north, south, west, east, dLat, dLon};
        state.Speed = GribRequestParamForm->Speed();
        state.Course = GribRequestParamForm->Course();
        state.ValidTimes = GribRequestParamForm->GetCheckedHours();
        state.Parameters = GribRequestParamForm->GetCheckedParameters();
        if (state.GribMode)
            rules_->ShowSelection();
    } else if (SpotRequestParamForm) {
        double latitude = NoValue, longitude = NoValue;
        SpotRequestParamForm->GetPosition(latitude, longitude);
        if (latitude != NoValue && longitude != NoValue) {
            state.SpotLat = latitude;
            state.SpotLon = longitude;
        }
        state.Speed = SpotRequestParamForm->Speed();
        state.Course = SpotRequestParamForm->Course();
        if (!state.GribMode)
            rules_->ShowSpot();
    }
    RedrawImage();
    rules_->UpdateParamLabel();
}

bool TGribRequestMapForm::DialogVisible() const
{
    // A dialog that exists but is hidden, as after RequestButton, doesn't block the map's keys.
    return GribRequestParamForm && GribRequestParamForm->isVisible();
}

// Holding the space bar pans for a while: the tool in use is remembered here and put back by
// FormKeyUp. Repeats of a held key are swallowed without effect.
bool TGribRequestMapForm::FormKeyDown(QKeyEvent* event)
{
    if (DialogVisible())
        return false;
    if (event->key() == Qt::Key_Space) {
        if (!event->isAutoRepeat() && !Panbutton->isChecked()) {
            gribSelectWasDown_ = GribSelectButton->isChecked();
            Panbutton->setChecked(true);
            rules_->SelectTool(TMapTool::Pan);
            SetMapCursor(TMapCursor::OpenHand);
            MainImage->setToolTip(QString());
        }
        return true;
    }
    return TGribRequestForm::FormKeyDown(event);
}

bool TGribRequestMapForm::FormKeyUp(QKeyEvent* event)
{
    if (DialogVisible())
        return false;
    if (event->key() == Qt::Key_Space) {
        // Does nothing if panning has already ended. The remembered flag knows two tools, so
        // whatever wasn't Select goes back to Spot.
        if (!event->isAutoRepeat() && Panbutton->isChecked()) {
            QToolButton* again = gribSelectWasDown_ ? GribSelectButton : SpotButton;
            again->setChecked(true);
            rules_->Tool = gribSelectWasDown_ ? TMapTool::Select : TMapTool::Spot;
            SetMapCursor(TMapCursor::OpenHand);
            MainImage->setToolTip(QString());
        }
        return true;
    }
    if (event->key() == Qt::Key_Alt)
        rules_->AltUp();
    return false;
}

bool TGribRequestMapForm::FormKeyPress(QKeyEvent* event)
{
    if (DialogVisible())
        return false;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ParamButtonClick(false);
        return true;
    }
    const QString text = event->text();
    // The space bar is dealt with in FormKeyDown and FormKeyUp; its character is swallowed here.
    if (text == QStringLiteral(" "))
        return true;
    return TGribRequestForm::FormKeyPress(event);
}

void TGribRequestMapForm::OwnPosition(double& latitude, double& longitude, int& halfSize) const
{
    latitude = ownLatitude_;
    longitude = ownLongitude_;
    // Half the mark's size is 5 points of 1/72 inch: at 96 dots an inch, 96 * 5 / 72 = 6.67 gives
    // 7 pixels.
    halfSize = int(RoundHalfEven(logicalDpiX() * 5.0 / 72));
}

} // namespace tovimar
