// The WordPerfect drawing module's side (built into wpgdraw.so with libwpg
// and librevenge, never into the program; codecs/wpg_module.h): libwpg reads
// the drawing and a librevenge painter turns it into metafile records that go
// onto the program's canvas.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <librevenge-stream/librevenge-stream.h>
#include <librevenge/librevenge.h>
#include <libwpg/libwpg.h>

#include "codecs/meta_surface.h"
#include "codecs/wmf.h"
#include "codecs/wpg_module.h"
#include "image/dib.h"
#include "platform/message.h"
#include "platform/message_ids.h"

namespace hm {

namespace {

// Pixels per inch of a drawing, as for placeable metafiles.
constexpr double kDrawingDpi = 67;


using librevenge::RVNGPropertyList;
using librevenge::RVNGPropertyListVector;

// A position on the page in inches, with y growing downward. It becomes logical units only in lx
// and ly, when a record is built, so rounding happens once per point.
struct Point {
    double x = 0, y = 0;
};

// A path made of polygons (in inches), each open or closed.
struct Outline {
    // Points in drawing order. The first is not repeated at the end of a closed outline: paint
    // adds it when it strokes.
    std::vector<Point> points;
    bool closed = false;
};

// Reads a property as inches, so every length in the painter has one unit: 12 points gives 12 / 72
// = 0.1667, 1440 twips gives 1. Values in other units, such as angles in degrees, pass through as
// they are. A missing or non-finite value gives `def`, which keeps NaN and infinity out of the
// later casts to int.
double number(const RVNGPropertyList& p, const char* key, double def = 0) {
    const librevenge::RVNGProperty* v = p[key];
    if (!v) return def;
    const double d = v->getDouble();
    if (!std::isfinite(d)) return def;
    // Sizes come in inches; a few (font sizes) in points.
    return v->getUnit() == librevenge::RVNG_POINT ? d / 72 : v->getUnit() == librevenge::RVNG_TWIP ? d / 1440 : d;
}

// A missing property gives an empty string, so callers can compare the result with a keyword
// without a null check.
std::string text(const RVNGPropertyList& p, const char* key) {
    const librevenge::RVNGProperty* v = p[key];
    return v ? std::string(v->getStr().cstr()) : std::string();
}

// "#rrggbb" as a metafile color reference (0x00BBGGRR).
std::optional<std::uint32_t> colorOf(const std::string& s) {
    // Only the seven-character form is taken. Anything else, a missing property's empty string
    // included, gives no value, and the caller picks its own fallback.
    if (s.size() != 7 || s[0] != '#') return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        const char c = s[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v << 4 | std::uint32_t(d);
    }
    // Swaps the outer bytes and keeps green: "#FF8000" is read as 0xFF8000 and returned as
    // 0x0080FF.
    return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
}

// Averages two colors channel by channel, so no channel carries into the next. Halves are cut off:
// 0x0000FF and 0x00FF00 give 0x007F7F.
std::uint32_t mix(std::uint32_t a, std::uint32_t b) {
    std::uint32_t out = 0;
    for (int s = 0; s < 24; s += 8) out |= ((((a >> s) & 0xFF) + ((b >> s) & 0xFF)) / 2) << s;
    return out;
}

// UTF-8 text as the surface's single-byte characters (Latin-1; others '?').
std::vector<std::uint8_t> latin1(const std::string& s) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const std::uint8_t c = std::uint8_t(s[i]);
        std::uint32_t cp = c;
        std::size_t n = 1;
        // The lead byte gives the sequence length and its own payload bits. The bytes C3 A9 start
        // with cp = 3 and n = 2, and the next line makes 3 << 6 | 0x29 = 0xE9, one Latin-1 byte. A
        // stray continuation byte counts as a character of its own.
        if (c >= 0xF0) cp = c & 7, n = 4;
        else if (c >= 0xE0) cp = c & 15, n = 3;
        else if (c >= 0xC0) cp = c & 31, n = 2;
        // The second bound keeps a sequence cut off at the end of the string from reading past it.
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | (std::uint8_t(s[i + k]) & 0x3F);
        i += n;
        // Control characters are dropped, not replaced, so a tab or newline inside the text draws
        // nothing. Tabs and line breaks have their own calls, insertTab and insertLineBreak.
        if (cp < 0x20) continue;
        out.push_back(cp < 0x100 ? std::uint8_t(cp) : std::uint8_t('?'));
    }
    return out;
}

// A librevenge painter that plays what it is told onto a metafile surface
// as metafile records: object 0 is a null pen, 1 the current pen, 2 the
// current brush, 3 the current font.
class SurfacePainter final : public librevenge::RVNGDrawingInterface {
public:
    // Keeps a reference to the canvas, not a copy, so the canvas must outlive the painter. draw
    // meets this by building the painter inside the call that received the canvas.
    SurfacePainter(int percent, const HM_WpgCanvas& canvas) : percent_(percent), canvas_(canvas) {}

    // These four are the painter's results, which draw copies out once the parse has returned.
    // `begun` is also the gate for all output: until startPage sets it, record and the drawing
    // methods do nothing.
    bool begun = false;
    int pixelsWide = 0, pixelsHigh = 0;
    MessageId error = 0;
    int drawn = 0;

    // The interface requires a body for each of its calls. The empty ones here and below are for
    // things that produce no record.
    void startDocument(const RVNGPropertyList&) override {}
    void endDocument() override {}
    void setDocumentMetaData(const RVNGPropertyList&) override {}
    void defineEmbeddedFont(const RVNGPropertyList&) override {}
    void startPage(const RVNGPropertyList& p) override {
        // Only the first page is drawn. A later page, or one after a refusal, returns here and
        // leaves the surface and scale as they are.
        if (begun || error) return;
        const double w = number(p, "svg:width"), h = number(p, "svg:height");
        // The size rule of placeable metafiles: pixels at 67 per inch,
        // truncated, then the metafile size percentage.
        std::int64_t pw = std::int64_t(std::floor(w * kDrawingDpi + 1e-6));
        std::int64_t ph = std::int64_t(std::floor(h * kDrawingDpi + 1e-6));
        pw = pw * percent_ / 100;
        ph = ph * percent_ / 100;
        // Both sides must fit a signed 16-bit word, since they go out as metafile parameters. The
        // product is taken in 64 bits so that it cannot wrap before it is compared with the limit.
        if (!(w > 0 && h > 0) || pw <= 0 || ph <= 0 || pw > 32767 || ph > 32767 ||
            std::uint64_t(pw) * std::uint64_t(ph) > kWmfMaxPixels) {
            error = kMsgMetafileTooLarge;
            return;
        }
        if (!canvas_.begin(canvas_.self, int(pw), int(ph))) {
            error = kMsgMetafileTooLarge;
            return;
        }
        // Must be set before the first record below, because record drops everything while it is
        // false.
        begun = true;
        pixelsWide = int(pw);
        pixelsHigh = int(ph);
        // Logical units: a sixteenth of a pixel where the 16-bit range allows.
        const int sub = std::clamp(32000 / std::max(pixelsWide, pixelsHigh), 1, 16);
        // Logical units per inch, separately for each axis. They are taken from the truncated
        // pixel size, so the page fills the surface exactly: 569 * 16 / 8.5 is about 1071 across.
        scaleX_ = double(pixelsWide) * sub / w;
        scaleY_ = double(pixelsHigh) * sub / h;
        record(kMetaSetMapMode, {8});
        record(kMetaSetWindowOrg, {0, 0});
        // Metafile parameters run in reverse order, so the height comes before the width here and
        // y before x in the other records.
        record(kMetaSetWindowExt, {pixelsHigh * sub, pixelsWide * sub});
        record(kMetaSetViewportOrg, {0, 0});
        record(kMetaSetViewportExt, {pixelsHigh, pixelsWide});
        record(0x0102, {1});                   // transparent text background
        record(0x012E, {0});                   // text from its top left
        // Each new object takes the lowest free slot, so the order of these creations is what
        // gives the pens and the brush the numbers 0, 1 and 2. The font made by selectFont then
        // takes 3. A creation added in between would shift the numbers that setStyle, selectFont
        // and paint rely on.
        record(0x02FA, {5, 0, 0, 0, 0});       // object 0: the null pen
        record(0x02FA, {0, 0, 0, 0, 0});       // object 1: a black hairline
        record(kMetaCreateBrushIndirect, {1, 0, 0, 0});  // object 2: no fill
        selectFont(12.0 / 72, "Times New Roman", 400, false, 0);
        record(0x012D, {1});
        record(0x012D, {2});
    }
    void endPage() override {}
    void startMasterPage(const RVNGPropertyList&) override {}
    void endMasterPage() override {}
    // Turns a style into a new pen, a new brush and a fill mode that hold for the shapes after it.
    // hasPen_ and hasBrush_ tell paint which of its two passes to make. A style that arrives
    // before the page is dropped.
    void setStyle(const RVNGPropertyList& p) override {
        if (!begun) return;
        const std::string stroke = text(p, "draw:stroke");
        const auto strokeColor = colorOf(text(p, "svg:stroke-color")).value_or(0);
        const double width = number(p, "svg:stroke-width");
        int penStyle = stroke == "none" ? 5 : stroke == "dash" ? 1 : 0;
        hasPen_ = penStyle != 5;
        // Width in logical units: 0.01 inch at 1071 units per inch gives 11. The upper bound keeps
        // it inside a signed 16-bit word.
        const int penWidth = int(std::lround(std::min(width * scaleX_, 30000.0)));
        const std::string fill = text(p, "draw:fill");
        std::optional<std::uint32_t> fillColor;
        if (fill == "solid") {
            // A solid fill without a readable color is painted white, so the shape still covers
            // what lies under it.
            fillColor = colorOf(text(p, "draw:fill-color")).value_or(0xFFFFFF);
        } else if (fill == "gradient") {
            // A gradient is shown as the color halfway along it.
            auto a = colorOf(text(p, "draw:start-color")), b = colorOf(text(p, "draw:end-color"));
            const RVNGPropertyListVector* stops = p.child("svg:linearGradient");
            if (!stops) stops = p.child("svg:radialGradient");
            // When either end color is missing, both are taken from the gradient's first and last
            // stops, so the two always come from the same source.
            if ((!a || !b) && stops && stops->count() > 0) {
                a = colorOf(text((*stops)[0], "svg:stop-color"));
                b = colorOf(text((*stops)[stops->count() - 1], "svg:stop-color"));
            }
            if (a && b) fillColor = mix(*a, *b);
            else fillColor = a ? a : b;
        } else if (fill != "none" && !fill.empty()) {
            // Any other kind of fill is reduced to its plain color. Without one, fillColor stays
            // empty and the shape is only stroked.
            fillColor = colorOf(text(p, "draw:fill-color"));
        }
        hasBrush_ = fillColor.has_value();
        evenOdd_ = text(p, "svg:fill-rule") != "nonzero";
        // The old pen and brush are deleted first, which frees slots 1 and 2. The new pen, made
        // first, takes 1 and the brush takes 2. Creating before deleting, or swapping the two
        // creations, would put them under the wrong numbers.
        record(0x01F0, {1});
        record(0x01F0, {2});
        // A color reference takes two words, the low one (green and red) before the high one
        // (blue).
        record(0x02FA, {penStyle, penWidth, 0, int(strokeColor & 0xFFFF), int(strokeColor >> 16)});
        const std::uint32_t fc = fillColor.value_or(0);
        record(kMetaCreateBrushIndirect, {hasBrush_ ? 0 : 1, int(fc & 0xFFFF), int(fc >> 16), 0});
        record(0x012D, {1});
        record(0x012D, {2});
        record(0x0106, {evenOdd_ ? 1 : 2});
    }
    void startLayer(const RVNGPropertyList&) override {}
    void endLayer() override {}
    void startEmbeddedGraphics(const RVNGPropertyList&) override {}
    void endEmbeddedGraphics() override {}
    void openGroup(const RVNGPropertyList&) override {}
    void closeGroup() override {}

    void drawRectangle(const RVNGPropertyList& p) override {
        const double x = number(p, "svg:x"), y = number(p, "svg:y");
        const double w = number(p, "svg:width"), h = number(p, "svg:height");
        const double rx = number(p, "svg:rx"), ry = number(p, "svg:ry");
        // One radius above zero is enough for round corners: roundRect uses it for the missing one
        // as well.
        if (rx > 0 || ry > 0) {
            std::vector<Outline> o(1);
            roundRect(o[0].points, x, y, w, h, rx, ry);
            o[0].closed = true;
            paint(o, true);
            return;
        }
        paint({Outline{{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, true}}, true);
    }
    void drawEllipse(const RVNGPropertyList& p) override {
        const double cx = number(p, "svg:cx"), cy = number(p, "svg:cy");
        const double rx = number(p, "svg:rx"), ry = number(p, "svg:ry");
        const double rot = number(p, "librevenge:rotate") * M_PI / 180;
        Outline o;
        o.closed = true;
        // The count comes from a circle of the larger radius, which is at least as long as the
        // ellipse, so a flat ellipse gets more pieces than it needs rather than fewer.
        const int n = segments(std::max(rx, ry) * 2 * M_PI);
        for (int i = 0; i < n; ++i) {
            const double t = 2 * M_PI * i / n;
            const double ex = rx * std::cos(t), ey = ry * std::sin(t);
            // A positive rotation turns the ellipse counter-clockwise on the page.
            o.points.push_back({cx + ex * std::cos(rot) + ey * std::sin(rot), cy - ex * std::sin(rot) + ey * std::cos(rot)});
        }
        paint({o}, true);
    }
    void drawPolygon(const RVNGPropertyList& p) override { paint({pointsOf(p, true)}, true); }
    void drawPolyline(const RVNGPropertyList& p) override { paint({pointsOf(p, false)}, false); }
    // Flattens path data into outlines of straight pieces. `at` is the current position that each
    // command starts from, and `start` is where a "Z" returns to. Coordinates are taken as
    // absolute. All outlines go to paint in one call, so that inner ones can cut holes in outer
    // ones.
    void drawPath(const RVNGPropertyList& p) override {
        const RVNGPropertyListVector* d = p.child("svg:d");
        if (!d) return;
        std::vector<Outline> outlines;
        Point at, start;
        for (unsigned long i = 0; i < d->count(); ++i) {
            const RVNGPropertyList& e = (*d)[i];
            const std::string a = text(e, "librevenge:path-action");
            const Point to{number(e, "svg:x"), number(e, "svg:y")};
            // A path that does not begin with a move still gets an outline, started at the current
            // position, which is the page's origin at first.
            if (a == "M" || outlines.empty()) {
                outlines.push_back({});
                if (a != "M") outlines.back().points.push_back(at);
            }
            std::vector<Point>& pts = outlines.back().points;
            if (a == "M") {
                pts.push_back(to);
                start = to;
            } else if (a == "L") {
                pts.push_back(to);
            } else if (a == "H") {
                pts.push_back({to.x, at.y});
            } else if (a == "V") {
                pts.push_back({at.x, to.y});
            } else if (a == "C" || a == "Q") {
                const Point c1{number(e, "svg:x1"), number(e, "svg:y1")};
                // A quadratic curve has one control point. Using it twice makes the middle term of
                // the length below zero, so one formula serves both kinds.
                const Point c2 = a == "C" ? Point{number(e, "svg:x2"), number(e, "svg:y2")} : c1;
                // The length of the control polygon is never less than that of the curve, so the
                // number of pieces errs on the fine side.
                const double len = std::hypot(c1.x - at.x, c1.y - at.y) + std::hypot(c2.x - c1.x, c2.y - c1.y) +
                                   std::hypot(to.x - c2.x, to.y - c2.y);
                const int n = segments(len);
                // Starts at 1 because the curve's first point is already in the outline. At k = n
                // the weights leave just the end point.
                for (int k = 1; k <= n; ++k) {
                    const double t = double(k) / n, u = 1 - t;
                    if (a == "C")
                        pts.push_back({u * u * u * at.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * to.x,
                                       u * u * u * at.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * to.y});
                    else
                        pts.push_back({u * u * at.x + 2 * u * t * c1.x + t * t * to.x, u * u * at.y + 2 * u * t * c1.y + t * t * to.y});
                }
            } else if (a == "A") {
                // The flags may be absent. The null test before getInt makes a missing one count
                // as false.
                arc(pts, at, to, number(e, "svg:rx"), number(e, "svg:ry"), number(e, "librevenge:rotate"),
                    e["librevenge:large-arc"] && e["librevenge:large-arc"]->getInt(),
                    e["librevenge:sweep"] && e["librevenge:sweep"]->getInt());
            } else if (a == "Z") {
                outlines.back().closed = true;
                at = start;
                continue;
            }
            // An "H" or "V" command carries one coordinate and the other was read as 0, so the old
            // value is kept. Setting `at` from the command, not from the last flattened point,
            // keeps rounding errors from adding up along the path.
            if (a == "H") at = {to.x, at.y};
            else if (a == "V") at = {at.x, to.y};
            else at = to;
        }
        // Paths are filled as their style says, closed or not.
        paint(outlines, true);
    }
    void drawGraphicObject(const RVNGPropertyList& p) override {
        if (!begun) return;
        const std::string mime = text(p, "librevenge:mime-type");
        const librevenge::RVNGProperty* data = p["office:binary-data"];
        if (mime != "image/bmp" || !data) return;
        // The property holds the picture as base64 text, which this constructor decodes into
        // bytes.
        librevenge::RVNGBinaryData bin(data->getStr());
        const unsigned char* b = bin.getDataBuffer();
        const std::size_t n = bin.size();
        // A BMP file: the 14-byte file header, then a packed DIB.
        if (!b || n < 14 + kDibHeaderSize || b[0] != 'B' || b[1] != 'M') return;
        std::span<const std::uint8_t> packed(b + 14, n - 14);
        if (!DIB_Validate(packed, true)) return;
        const DibHeader h = DibHeader::read(packed.data());
        const double x = number(p, "svg:x"), y = number(p, "svg:y");
        const double w = number(p, "svg:width"), ht = number(p, "svg:height");
        std::vector<std::uint8_t> params;
        auto word = [&](int v) {
            params.push_back(std::uint8_t(v));
            params.push_back(std::uint8_t(unsigned(v) >> 8));
        };
        // The height is negative in a DIB stored from the top down, so its absolute value is used.
        const int sw = int(h.biWidth), sh = int(std::abs(h.biHeight));
        // The parameters in reverse: the operation code as two words, low half first, the color
        // use, the source height, width, y and x, then the same four for the destination. The
        // destination size is the difference of two rounded edges, not a rounded size, so pictures
        // that share an edge meet without a gap.
        for (int v : {0x0020, 0x00CC, 0, sh, sw, 0, 0, ly(y + ht) - ly(y), lx(x + w) - lx(x), ly(y), lx(x)}) word(v);
        params.insert(params.end(), packed.begin(), packed.end());
        canvas_.play(canvas_.self, kMetaStretchDib, params.data(), params.size());
        ++drawn;
    }
    void drawConnector(const RVNGPropertyList&) override {}

    // Sets the top left of the first line. textX_ then moves along with each run drawn, while
    // lineX_ keeps the left edge for the lines after it.
    void startTextObject(const RVNGPropertyList& p) override {
        textX_ = number(p, "svg:x");
        textY_ = number(p, "svg:y");
        lineX_ = textX_;
    }
    void endTextObject() override { flushText(); }
    void startTableObject(const RVNGPropertyList&) override {}
    void openTableRow(const RVNGPropertyList&) override {}
    void closeTableRow() override {}
    void openTableCell(const RVNGPropertyList&) override {}
    void closeTableCell() override {}
    void insertCoveredTableCell(const RVNGPropertyList&) override {}
    void endTableObject() override {}
    void insertTab() override { pending_ += "    "; }
    void insertSpace() override { pending_ += ' '; }
    // Text is only collected here. It is drawn by flushText at the next change of span, line end
    // or object end, so one run may come from several calls.
    void insertText(const librevenge::RVNGString& t) override { pending_ += t.cstr(); }
    void insertLineBreak() override {
        // The finished line has to be drawn before the position moves. The step down is 1.2 times
        // the current font height, also for a line without text, so empty paragraphs keep their
        // space.
        flushText();
        textX_ = lineX_;
        textY_ += fontHeight_ * 1.2;
    }
    void insertField(const RVNGPropertyList&) override {}
    void openOrderedListLevel(const RVNGPropertyList&) override {}
    void openUnorderedListLevel(const RVNGPropertyList&) override {}
    void closeOrderedListLevel() override {}
    void closeUnorderedListLevel() override {}
    void openListElement(const RVNGPropertyList&) override {}
    void closeListElement() override {}
    void defineParagraphStyle(const RVNGPropertyList&) override {}
    void openParagraph(const RVNGPropertyList&) override {}
    void closeParagraph() override { insertLineBreak(); }
    void defineCharacterStyle(const RVNGPropertyList&) override {}
    void openSpan(const RVNGPropertyList& p) override {
        // Text still waiting belongs to the font and color in force before this span, so it is
        // drawn before they change.
        flushText();
        if (!begun) return;
        const double size = number(p, "fo:font-size", 12.0 / 72);
        std::string face = text(p, "style:font-name");
        if (face.empty()) face = "Times New Roman";
        const int weight = text(p, "fo:font-weight") == "bold" ? 700 : 400;
        const bool italic = text(p, "fo:font-style") == "italic";
        selectFont(size, face, weight, italic, 0);
        const std::uint32_t c = colorOf(text(p, "fo:color")).value_or(0);
        record(0x0209, {int(c & 0xFFFF), int(c >> 16)});
    }
    void closeSpan() override { flushText(); }
    void openLink(const RVNGPropertyList&) override {}
    void closeLink() override {}

private:
    const int percent_;
    const HM_WpgCanvas& canvas_;
    double scaleX_ = 1, scaleY_ = 1;
    bool hasPen_ = true, hasBrush_ = false, evenOdd_ = true;
    double textX_ = 0, textY_ = 0, lineX_ = 0, fontHeight_ = 12.0 / 72;
    std::string pending_;

    // The range is symmetric and fits a signed 16-bit word. A point far off the page lands on the
    // limit instead of wrapping round to the other side.
    static int clamp16(double v) { return int(std::clamp(std::lround(v), -32767L, 32767L)); }
    int lx(double inches) const { return clamp16(inches * scaleX_); }
    int ly(double inches) const { return clamp16(inches * scaleY_); }

    // Straight pieces for a curve of `len` inches: about two pixels each.
    int segments(double len) const {
        // With 16 units to a pixel, a curve of one inch at 1072 units per inch is 67 pixels long
        // and gets 33 pieces. Short curves get at least 8, long ones at most 256.
        const double px = len * scaleX_ / 16;
        return std::clamp(int(px / 2), 8, 256);
    }

    // Lets callers write the words in braces. The named vector makes the call below pick the other
    // overload instead of this one again.
    void record(std::uint16_t function, std::initializer_list<int> words) {
        std::vector<int> v(words);
        record(function, v);
    }
    // Packs the words as 16-bit values, low byte first, with the tail's bytes unchanged after
    // them. A negative word goes out in two's complement: -267 becomes F5 FE.
    void record(std::uint16_t function, const std::vector<int>& words, std::span<const std::uint8_t> tail = {}) {
        if (!begun) return;
        std::vector<std::uint8_t> params;
        params.reserve(words.size() * 2 + tail.size());
        for (int w : words) {
            params.push_back(std::uint8_t(w));
            params.push_back(std::uint8_t(unsigned(w) >> 8));
        }
        params.insert(params.end(), tail.begin(), tail.end());
        canvas_.play(canvas_.self, function, params.data(), params.size());
    }

    void selectFont(double height, const std::string& face, int weight, bool italic, int escapement) {
        fontHeight_ = height;
        std::vector<std::uint8_t> tail(32, 0);
        // At most 31 bytes are copied into 32 zeroed ones, so even a longer face name ends with a
        // zero.
        std::memcpy(tail.data(), face.data(), std::min<std::size_t>(face.size(), 31));
        // Deleting the old font first frees slot 3 for the new one. On the first call the slot is
        // still empty.
        record(0x01F0, {3});
        // Height as a negative number: the character height without leading;
        // then italic, underline, strike-out, charset, precisions, quality,
        // pitch and family bytes, and the face name.
        const std::vector<int> w = {-std::max(1, ly(height)), 0, escapement, escapement, weight};
        std::vector<std::uint8_t> bytes = {std::uint8_t(italic ? 1 : 0), 0, 0, 0, 0, 0, 0, 0};
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        record(0x02FB, w, bytes);
        record(0x012D, {3});
    }

    // Draws the collected text at the current position and moves that position past it. The buffer
    // is emptied on every way out, so text is never drawn twice and text from before the page does
    // not turn up on it.
    void flushText() {
        if (pending_.empty() || !begun) {
            pending_.clear();
            return;
        }
        const std::vector<std::uint8_t> chars = latin1(pending_);
        pending_.clear();
        if (chars.empty()) return;
        std::vector<int> w = {ly(textY_), lx(textX_), int(chars.size()), 0};
        std::vector<std::uint8_t> tail(chars.begin(), chars.end());
        // The string is padded to whole words, while the count in the record stays that of the
        // real characters.
        if (tail.size() % 2) tail.push_back(0);
        record(kMetaExtTextOut, w, tail);
        int tw = 0, th = 0;
        canvas_.textExtent(canvas_.self, chars.data(), chars.size(), &tw, &th);
        // The width is measured in the font now selected and turned from logical units back to
        // inches, so the next run on the line starts where this one ends: 536 units at 1072 per
        // inch move it by half an inch.
        textX_ += tw / scaleX_;
        ++drawn;
    }

    Outline pointsOf(const RVNGPropertyList& p, bool closed) const {
        Outline o;
        o.closed = closed;
        if (const RVNGPropertyListVector* v = p.child("svg:points"))
            for (unsigned long i = 0; i < v->count(); ++i)
                o.points.push_back({number((*v)[i], "svg:x"), number((*v)[i], "svg:y")});
        return o;
    }

    void roundRect(std::vector<Point>& pts, double x, double y, double w, double h, double rx, double ry) const {
        // A radius of zero takes the other's value. Each is then limited to half its side, so
        // opposite corners can meet but not overlap.
        rx = std::min(rx > 0 ? rx : ry, w / 2);
        ry = std::min(ry > 0 ? ry : rx, h / 2);
        const int n = std::max(2, segments(std::max(rx, ry) * M_PI / 2));
        // The centers run clockwise from the top right, and each corner covers a quarter turn from
        // (c - 1) * 90 degrees. The first goes from -90, its top, to 0, its right side. The
        // straight edges need no points of their own: they join one corner's last point to the
        // next one's first.
        const Point centers[4] = {{x + w - rx, y + ry}, {x + w - rx, y + h - ry}, {x + rx, y + h - ry}, {x + rx, y + ry}};
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k <= n; ++k) {
                const double t = (c - 1) * M_PI / 2 + M_PI / 2 * k / n;
                pts.push_back({centers[c].x + rx * std::cos(t), centers[c].y + ry * std::sin(t)});
            }
    }

    // An elliptical arc in the endpoint form of path data, as points after `from`.
    void arc(std::vector<Point>& pts, Point from, Point to, double rx, double ry, double rotDeg, bool large,
             bool sweep) const {
        rx = std::fabs(rx);
        ry = std::fabs(ry);
        // A zero radius, or an arc that ends where it starts, has no usable center. It becomes a
        // straight line to the end, which also avoids the divisions by the radii below.
        if (rx == 0 || ry == 0 || (from.x == to.x && from.y == to.y)) {
            pts.push_back(to);
            return;
        }
        const double phi = rotDeg * M_PI / 180, cp = std::cos(phi), sp = std::sin(phi);
        const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
        const double x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
        // Above 1 the radii are too small to reach both ends, and both grow by the same factor.
        // From (0, 0) to (2, 0) with radius 0.5, lambda is 4, the radius becomes 1 and the center
        // falls on the midpoint (1, 0).
        const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
        if (lambda > 1) rx *= std::sqrt(lambda), ry *= std::sqrt(lambda);
        const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
        const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
        // Rounding can push the numerator just below zero when the radii only just reach, and the
        // lower limit keeps the square root from giving NaN.
        double co = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
        // Two centers fit the same ends and radii, one on each side of the chord. The two flags
        // together choose between them.
        if (large == sweep) co = -co;
        const double cx1 = co * rx * y1 / ry, cy1 = -co * ry * x1 / rx;
        const double cx = cp * cx1 - sp * cy1 + (from.x + to.x) / 2, cy = sp * cx1 + cp * cy1 + (from.y + to.y) / 2;
        const double t1 = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
        double dt = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx) - t1;
        // The difference of two atan2 results may run the wrong way round, so a full turn is added
        // or taken off until its sign agrees with the sweep flag.
        if (sweep && dt < 0) dt += 2 * M_PI;
        if (!sweep && dt > 0) dt -= 2 * M_PI;
        const int n = segments(std::max(rx, ry) * std::fabs(dt));
        for (int k = 1; k <= n; ++k) {
            const double t = t1 + dt * k / n;
            const double ex = rx * std::cos(t), ey = ry * std::sin(t);
            pts.push_back({cx + cp * ex - sp * ey, cy + sp * ex + cp * ey});
        }
    }

    // Unlike the reversed parameters elsewhere, points in a polygon record are stored x first.
    std::vector<int> flat(const std::vector<Point>& pts) const {
        std::vector<int> w;
        w.reserve(pts.size() * 2);
        for (const Point& q : pts) {
            w.push_back(lx(q.x));
            w.push_back(ly(q.y));
        }
        return w;
    }

    // Fills the outlines together (when `fill` and the style fills), then
    // strokes each with the current pen.
    void paint(const std::vector<Outline>& outlines, bool fill) {
        if (!begun) return;
        // A record holds at most 32767 points.
        constexpr std::size_t kMaxPoints = 16000;
        if (fill && hasBrush_) {
            std::vector<int> counts, pts;
            std::size_t total = 0;
            for (const Outline& o : outlines) {
                // An outline is left out of the fill whole, never cut, when it has no area or
                // would pass the limit; later, smaller ones can still fit. With 15000, 2000 and
                // 500 points, the first and third are filled.
                if (o.points.size() < 3 || total + o.points.size() > kMaxPoints) continue;
                counts.push_back(int(o.points.size()));
                const std::vector<int> f = flat(o.points);
                pts.insert(pts.end(), f.begin(), f.end());
                total += o.points.size();
            }
            if (!counts.empty()) {
                std::vector<int> w = {int(counts.size())};
                w.insert(w.end(), counts.begin(), counts.end());
                w.insert(w.end(), pts.begin(), pts.end());
                // The null pen is selected for the fill so that it draws no border, and pen 1 is
                // put back for the strokes. Sending all polygons in one record lets the fill mode
                // set by setStyle decide which inner areas stay open.
                record(0x012D, {0});
                record(kMetaPolyPolygon, w);
                record(0x012D, {1});
                ++drawn;
            }
        }
        if (!hasPen_) return;
        for (const Outline& o : outlines) {
            if (o.points.size() < 2) continue;
            // A stroke over the limit is shortened rather than dropped. The closing point is added
            // after that, so the record holds at most 16001 points.
            std::vector<Point> pts(o.points.begin(), o.points.begin() + std::ptrdiff_t(std::min(o.points.size(), kMaxPoints)));
            if (o.closed) pts.push_back(pts.front());
            std::vector<int> w = {int(pts.size())};
            const std::vector<int> f = flat(pts);
            w.insert(w.end(), f.begin(), f.end());
            record(kMetaPolyline, w);
            ++drawn;
        }
    }
};

// The module's work for one file: test the format, parse it into a SurfacePainter and report. The
// result is cleared first, so each early return reports a file that is not supported. Painter
// results are copied only after the parse returns, so an exception leaves `begun` and `drawn` at
// 0.
void draw(const std::uint8_t* file, std::size_t size, int percent, const HM_WpgCanvas* canvas, HM_WpgOutcome* out) {
    *out = HM_WpgOutcome{};
    // The library's streams count in 32 bits.
    if (size > 0xFFFFFFFFu) return;
    try {
        librevenge::RVNGStringStream input(file, static_cast<unsigned>(size));
        if (!libwpg::WPGraphics::isSupported(&input)) return;
        out->supported = 1;
        SurfacePainter painter(percent, *canvas);
        // The format test has read from the stream, so the parse needs it set back to the start.
        input.seek(0, librevenge::RVNG_SEEK_SET);
        out->parsed = libwpg::WPGraphics::parse(&input, &painter) ? 1 : 0;
        // Kept apart from `parsed`, because the painter cannot stop the library: a page refused
        // for its size may still be read to its end.
        out->error = painter.error;
        out->begun = painter.begun ? 1 : 0;
        out->drawn = painter.drawn;
        out->width = painter.pixelsWide;
        out->height = painter.pixelsHigh;
    } catch (const std::bad_alloc&) {
        out->error = kMsgFmtNoMemory;
    } catch (...) {
        out->error = kMsgFmtDamagedCannotLoad;
    }
}

const HM_WpgModule kModule = {HM_WPG_CONTRACT_VERSION, sizeof(HM_WpgModule), draw};

}  // namespace

}  // namespace hm

// The returned table is static, so the pointer holds as long as the module stays loaded, and the
// caller must not free it.
extern "C" __attribute__((visibility("default"))) const HM_WpgModule* HM_WpgModuleEntry(std::uint32_t version) {
    return version == HM_WPG_CONTRACT_VERSION ? &hm::kModule : nullptr;
}
