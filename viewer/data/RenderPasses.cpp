/*
 * Paints the weather passes of a map image in a fixed stacking order, driven by the text lines of
 * StyleList. RenderLayers optionally rebuilds the base layers, then parses the list again for
 * every pass and gives each enabled line of that pass its own named layer. Gradients and shading
 * are drawn by the class itself, while contours, barbs, arrows and tracks go through the hooks in
 * MapDrawHooks, which have to be installed beforehand for those layers to show anything. All
 * weather passes need Grib, the track pass needs Tracks, and both need a grid layer that belongs
 * to the image.
 */
#include "RenderPasses.h"

#include "LayerStyles.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "TextUtils.h"

#include <exception>

namespace {

// Compares only as many bytes as the prefix has, so "U GRD" accepts "U GRD/1.0" as well as the
// same parameter with another suffix.
bool RenderPassesStartsWithNoCase(const QByteArray& text, const char* prefix)
{
    const QByteArray p(prefix);
    return text.size() >= p.size() && TextEquals(text.left(p.size()), p);
}

// Exact, case-sensitive match of the full name including its level suffix, unlike the TextEquals
// tests used for style words.
bool IsOneOf(const QByteArray& name, std::initializer_list<const char*> names)
{
    for (const char* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

// Ignores whether the line is enabled: a switched-off WVHGT/1.0 line still counts as present when
// the arrow pass looks for a magnitude to pair with a direction.
bool HasStyleLineNamed(const QByteArrayList& styles, const char* name)
{
    for (const QByteArray& line : styles)
        if (ParseStyleLine(line).RawName == name)
            return true;
    return false;
}

// Calling an empty std::function throws std::bad_function_call, which RenderLayers would catch and
// so lose every later pass. The test lets a missing routine cost only its own layer.
void RunHook(const TLayerDrawHook& hook, TGribLayers& layers, TMapLayer& layer, const TLayerDrawRequest& request)
{
    if (hook)
        hook(layers, layer, request);
}

// Clears the flag on every way out of RenderLayers, early returns and exceptions included; a flag
// left set would block all later drawing. It holds a reference, so the flag must outlive the
// guard.
class TBusyGuard
{
public:
    explicit TBusyGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~TBusyGuard() { flag_ = false; }
    // A copy would clear the flag when the first of the two is destroyed, while the other is still
    // guarding.
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

private:
    bool& flag_;
};

}  // namespace

TMapDrawHooks& MapDrawHooks()
{
    // Built on the first call, so a unit can install its hook without depending on the order in
    // which units are initialised. Callers get a reference and assign straight into the shared
    // set.
    static TMapDrawHooks hooks;
    return hooks;
}

void TGribLayers::RenderLayers(TMapImage& image, bool rebuild)
{
    // A call that arrives while a render is already running on this object returns without
    // drawing; it is not queued.
    if (image.Width() <= 0 || image.Height() <= 0 || Busy)
        return;
    TBusyGuard busy(Busy);
    try {
        // Has to come before GridLayer is tested and measured, because a rebuild may change it.
        // Without a rebuild the passes draw over the base layers already there.
        if (rebuild)
            BuildBaseLayers(image);
        // Passes draw at the grid layer's size and geometry; without base layers there is none.
        if (!GridLayer || image.IndexOf(GridLayer) < 0)
            return;
        const int width = GridLayer->BitmapWidth(), height = GridLayer->BitmapHeight();
        const TMapDrawHooks& hooks = MapDrawHooks();
        const auto layerFor = [&](const char* prefix, const QByteArray& name) {
            return CreateLayer(width, height, QByteArray(prefix) + name, image);
        };
        QByteArray lastName;
        // Selects the enabled lines of one style word in list order. As a side effect lastName
        // ends as the name of the last line in the whole list, enabled or not, because it is set
        // before the filter; the track layer takes its name from it.
        const auto shownLines = [&](const char* word) {
            std::vector<TStyleLine> lines;
            for (const QByteArray& text : StyleList) {
                TStyleLine line = ParseStyleLine(text);
                lastName = line.Name;
                if (line.Enabled && TextEquals(line.Style, word))
                    lines.push_back(std::move(line));
            }
            return lines;
        };

        if (Grib) {
            for (const TStyleLine& line : shownLines("gradient")) {
                TMapLayer* layer = layerFor(GradientLayerPrefix, line.Name);
                DrawGradient(line.Name, line.Spacing, line.Alpha, *layer, line.Colour);
                // These fields are pushed beneath the layers already in the image. With several of
                // them, the one listed later ends up lowest.
                if (IsOneOf(line.Name, {"HTSGW/1.0", "WVHGT/1.0", "UOGRD/1.0", "WTMP/1.0", "ICE C/1.0", "ICETK/1.0"}))
                    image.SendToBack(layer);
                // The two current and wind components also get an arrow overlay with fixed
                // settings: opaque black, spacing and size 1, whatever the gradient line itself
                // asks for.
                if (IsOneOf(line.Name, {"UOGRD/1.0", "U GRD/1.0"})) {
                    TMapLayer* overlay = layerFor(SimpleArrowLayerPrefix, line.Name);
                    TLayerDrawRequest request;
                    request.Name = line.Name;
                    request.Spacing = QByteArrayLiteral("1");
                    request.Alpha = 255;
                    request.Colour = QByteArrayLiteral("Black");
                    request.Size = QByteArrayLiteral("1");
                    RunHook(hooks.DrawSimpleArrows, *this, *overlay, request);
                }
            }
            for (const TStyleLine& line : shownLines("shading")) {
                TMapLayer* layer = layerFor(ShadingLayerPrefix, line.Name);
                DrawShading(line.Name, line.Colour, line.Alpha, *layer);
            }
            // Done after both fill passes so that the grid lies over gradients and shading; moved
            // earlier, it could be covered by them.
            image.BringToFront(GridLayer);
            for (const TStyleLine& line : shownLines("contours")) {
                TMapLayer* layer = layerFor(ContoursLayerPrefix, line.Name);
                RunHook(hooks.DrawContours, *this, *layer, {line.Name, line.Spacing, line.Alpha, line.Colour, line.Size});
            }
            for (const TStyleLine& line : shownLines("barbs")) {
                // Other parameters with the barbs style are passed over before any layer is
                // created for them.
                if (!RenderPassesStartsWithNoCase(line.Name, "U GRD") && !RenderPassesStartsWithNoCase(line.Name, "U SCT"))
                    continue;
                // The shadow is drawn before the barbs, half transparent and shifted down and
                // left. With the offsets 2 and -2 a symbol 30 pixels long moves by 2 * 30 / 60 = 1
                // pixel each way.
                if (TextEquals(line.Colour, "variablecolor")) {
                    TMapLayer* shadows = layerFor(BarbShadowsLayerPrefix, line.Name);
                    RunHook(hooks.DrawBarbs, *this, *shadows,
                            {line.Name, line.Spacing, 128, QByteArrayLiteral("0"), line.Size, 2, -2, false});
                }
                // Searches the raw text of all lines, so one enabled GUST/1.0 barbs line with
                // variablecolor switches gust colours on for every barbs layer. That line gets no
                // layer of its own, since its name fails the test above.
                bool gust = false;
                for (const QByteArray& text : StyleList)
                    gust = gust || (PosNoCase(QByteArrayLiteral("GUST/1.0=1;barbs"), text) > 0 &&
                                    PosNoCase(QByteArrayLiteral("variablecolor"), text) > 0);
                TMapLayer* barbs = layerFor(BarbsLayerPrefix, line.Name);
                RunHook(hooks.DrawBarbs, *this, *barbs,
                        {line.Name, line.Spacing, line.Alpha, line.Colour, line.Size, 0, 0, gust});
            }
            for (const TStyleLine& line : shownLines("arrows")) {
                if (IsOneOf(line.Name, {"WVDIR/1.0", "SWDIR/1.0", "DIRPW/1.0", "DIRSW/1.0"})) {
                    TMapLayer* layer = layerFor(SimpleArrowLayerPrefix, line.Name);
                    // The name sent to the hook may carry a second parameter for the magnitude,
                    // while the layer keeps the plain name. WVDIR/1.0 becomes
                    // "WVDIR/1.0,WVHGT/1.0" if a WVHGT/1.0 line exists, else it tries HTSGW/1.0,
                    // else it stays alone. DIRSW/1.0 is always sent alone.
                    QByteArray drawName = line.Name;
                    if (line.Name == "WVDIR/1.0") {
                        if (HasStyleLineNamed(StyleList, "WVHGT/1.0"))
                            drawName += ",WVHGT/1.0";
                        else if (HasStyleLineNamed(StyleList, "HTSGW/1.0"))
                            drawName += ",HTSGW/1.0";
                    } else if (line.Name == "SWDIR/1.0") {
                        if (HasStyleLineNamed(StyleList, "SWELL/1.0"))
                            drawName += ",SWELL/1.0";
                    } else if (line.Name == "DIRPW/1.0") {
                        if (HasStyleLineNamed(StyleList, "HTSGW/1.0"))
                            drawName += ",HTSGW/1.0";
                    }
                    RunHook(hooks.DrawSimpleArrows, *this, *layer,
                            {drawName, line.Spacing, line.Alpha, line.Colour, line.Size});
                    continue;
                }
                if (TextEquals(line.Colour, "variablecolor")) {
                    TMapLayer* shadows = layerFor(ArrowShadowsLayerPrefix, line.Name);
                    RunHook(hooks.DrawArrows, *this, *shadows,
                            {line.Name, line.Spacing, 128, line.Colour, line.Size, 2, -2, false});
                }
                TMapLayer* arrows = layerFor(ArrowsLayerPrefix, line.Name);
                RunHook(hooks.DrawArrows, *this, *arrows, {line.Name, line.Spacing, line.Alpha, line.Colour, line.Size});
            }
        }
        // Outside the Grib block, so tracks appear without weather data too; lastName is then
        // still empty and the layer is named by the prefix alone.
        if (Tracks) {
            TMapLayer* tracks = layerFor(TracksLayerPrefix, lastName);
            if (hooks.DrawTracks)
                hooks.DrawTracks(*this, *tracks);
        }
    } catch (const std::exception&) {
        // A failed pass leaves the layers drawn so far.
    }
}
