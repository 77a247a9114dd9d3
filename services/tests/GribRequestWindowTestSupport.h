#pragma once
// Shared by the GRIB request window and dialog tests: a temporary data root with settings stores
// and an Outbox (the catalog fixture), the model table, and a request window whose image shows a
// chosen part of the map, with its hook calls counted.

#include "CatalogTestSupport.h"
#include "GribModels.h"
#include "GribRequestWindow.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "SettingsStores.h"

#include <memory>

namespace gribwindowtest {

class GribWindowFixture : public catalogtest::CatalogFixture
{
protected:
    void SetUp() override
    {
        CatalogFixture::SetUp();
        LoadGribModels();
        SetGribRequestPoster({});
        window = std::make_unique<TGribRequestWindow>();
        window->Hooks.RedrawImage = [this] { ++redraws; };
        window->Hooks.SetParamLabel = [this](const QByteArray& text) { label = text; };
        window->Hooks.SetCursor = [this](TMapCursor c) { cursor = c; };
        window->State.ModelName = "GFS";
    }
    void TearDown() override
    {
        window.reset();
        SetGribRequestPoster({});
        CatalogFixture::TearDown();
    }
    // The image shows the bitmap rectangle one-to-one times scale.
    void ShowMapPart(const TMapRect& source, int scale)
    {
        window->View.SourceRect = source;
        window->View.ImageWidth = (source.Right - source.Left + 1) * scale;
        window->View.ImageHeight = (source.Bottom - source.Top + 1) * scale;
    }
    TMapPoint At(double latitude, double longitude) const { return window->View.ImagePoint(latitude, longitude); }
    void Drag(TMapPoint from, TMapPoint to)
    {
        window->MouseDown(from.X, from.Y);
        window->MouseMove(to.X, to.Y);
        window->MouseUp();
    }
    static QByteArray Ini(const char* key) { return UserIni->ReadString(LoggroveSection, key, QByteArray()); }

    std::unique_ptr<TGribRequestWindow> window;
    int redraws = 0;
    QByteArray label;
    TMapCursor cursor = TMapCursor::Default;
};

} // namespace gribwindowtest
