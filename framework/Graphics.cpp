/*
 * Wraps GDI drawing in objects that create their handles lazily. Fonts, pens and brushes build a
 * handle on the first Handle() call and drop it whenever a property really changes. TCanvas
 * selects all three into its DC before each drawing call and restores the DC's earlier objects on
 * Deselect. Bitmaps, icons and metafiles draw onto a canvas, load and save through streams, and
 * report edits through OnChange. TBitmap's canvas keeps the bitmap selected in a memory DC, so
 * that canvas is freed before the bitmap is deleted, replaced or handed out. TPicture picks a
 * graphic class from a shared registry of extensions and clipboard formats, and passes its
 * graphic's changes on through its own OnChange.
 */
#include "framework/Graphics.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "framework/Jpeg.h"
#include "framework/StringList.h"
#include "framework/SysUtils.h"

namespace framework {

// clNone and clDefault give black. Negative values are system colour indices, and the low byte
// goes to GetSysColor. Any other value keeps only its low three bytes.
COLORREF ColorToRGB(TColor color) {
    if (color == clNone || color == clDefault) return 0;
    if (color < 0) return GetSysColor(color & 0xFF);
    return static_cast<COLORREF>(color) & 0xFFFFFF;
}

// ---- TFont ---------------------------------------------------------------------------

TFont::TFont() = default;
TFont::~TFont() = default;

// Copies every attribute, then one Changed call drops the cached handle and notifies once;
// self-assignment returns without notifying.
void TFont::Assign(const TFont& o) {
    if (&o == this) return;
    name_ = o.name_, height_ = o.height_, style_ = o.style_, color_ = o.color_;
    charset_ = o.charset_, pitch_ = o.pitch_;
    Changed();
}

// Names compare without regard to case; the other five fields must match exactly, and the cached
// handle and OnChange are ignored.
bool TFont::SameAs(const TFont& o) const {
    return SameText(name_, o.name_) && height_ == o.height_ && style_ == o.style_ && color_ == o.color_ &&
           charset_ == o.charset_ && pitch_ == o.pitch_;
}

namespace {
// Vertical pixels per inch of the screen; 96 when no screen DC is got or it reports zero, which
// also keeps MulDiv from dividing by zero.
int ScreenDpi() {
    const UniqueWindowDC dc;
    const int dpi = dc ? GetDeviceCaps(dc.get(), LOGPIXELSY) : 96;
    return dpi > 0 ? dpi : 96;
}
}  // namespace

// The height is kept in pixels, negative for character height, so points = -height*72/dpi; e.g.
// -16 at 96 dpi gives 12, and SetSize(12) gives -16 back.
int TFont::Size() const { return -MulDiv(height_, 72, ScreenDpi()); }
void TFont::SetSize(int points) { SetHeight(-MulDiv(points, ScreenDpi(), 72)); }
// Each setter acts only on a real change, so setting the same value keeps the existing font handle
// and fires no OnChange.
void TFont::SetName(const std::string& v) { if (v != name_) { name_ = v; Changed(); } }
void TFont::SetHeight(int v) { if (v != height_) { height_ = v; Changed(); } }
void TFont::SetStyle(unsigned v) { if (v != style_) { style_ = v; Changed(); } }
void TFont::SetColor(TColor v) { if (v != color_) { color_ = v; Changed(); } }
void TFont::SetCharset(BYTE v) { if (v != charset_) { charset_ = v; Changed(); } }
void TFont::SetPitch(TFontPitch v) { if (v != pitch_) { pitch_ = v; Changed(); } }

// Dropping handle_ makes the next Handle() build a font with the new attributes.
void TFont::Changed() {
    handle_.reset();
    if (OnChange) OnChange(this);
}

// Builds the font on first use after a change. Style bits choose bold weight, italic, underline
// and strike-out. If creation fails, the stock GUI font is held instead.
HFONT TFont::Handle() const {
    if (!handle_) {
        const DWORD pitch = pitch_ == TFontPitch::fpFixed      ? FIXED_PITCH
                            : pitch_ == TFontPitch::fpVariable ? VARIABLE_PITCH
                                                               : DEFAULT_PITCH;
        handle_.reset(CreateFontA(height_, 0, 0, 0, (style_ & fsBold) ? FW_BOLD : FW_NORMAL, (style_ & fsItalic) != 0,
                                  (style_ & fsUnderline) != 0, (style_ & fsStrikeOut) != 0, charset_, OUT_DEFAULT_PRECIS,
                                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitch, name_.c_str()));
        if (!handle_) handle_.reset(GetStockObject(DEFAULT_GUI_FONT));
    }
    return static_cast<HFONT>(handle_.get());
}

// ---- TPen, TBrush ---------------------------------------------------------------------

TPen::~TPen() { Reset(); }
void TPen::Reset() {
    handle_.reset();
}
// A handle is dropped only on a real change, so repeated sets of the same value reuse the GDI pen.
void TPen::SetColor(TColor v) { if (v != color_) { color_ = v; Reset(); } }
void TPen::SetWidth(int v) { if (v != width_) { width_ = v; Reset(); } }
void TPen::SetStyle(TPenStyle v) { if (v != style_) { style_ = v; Reset(); } }
// psDash, psDot and psClear map to their GDI styles, and every other style gives a solid pen; the
// created handle goes through GDICheck.
HPEN TPen::Handle() const {
    if (!handle_) {
        const int style = style_ == TPenStyle::psDash  ? PS_DASH
                          : style_ == TPenStyle::psDot ? PS_DOT
                          : style_ == TPenStyle::psClear ? PS_NULL
                                                         : PS_SOLID;
        handle_.reset(GDICheck(CreatePen(style, width_, ColorToRGB(color_))));
    }
    return static_cast<HPEN>(handle_.get());
}

TBrush::~TBrush() { Reset(); }
void TBrush::Reset() {
    handle_.reset();
}
// Drawing code sets the colour it means to fill with after text drawing left the brush clear.
void TBrush::SetColor(TColor v) {
    // The early return needs both the same colour and a non-clear brush, so after bsClear even an
    // unchanged colour restores a solid brush.
    if (v == color_ && style_ != TBrushStyle::bsClear) return;
    color_ = v;
    style_ = TBrushStyle::bsSolid;
    Reset();
}
void TBrush::SetStyle(TBrushStyle v) { if (v != style_) { style_ = v; Reset(); } }
// bsClear gives a null brush; every other style is built as a solid brush of the current colour.
HBRUSH TBrush::Handle() const {
    if (!handle_) {
        if (style_ == TBrushStyle::bsClear) {
            LOGBRUSH lb{BS_NULL, 0, 0};
            handle_.reset(GDICheck(CreateBrushIndirect(&lb)));
        } else {
            handle_.reset(GDICheck(CreateSolidBrush(ColorToRGB(color_))));
        }
    }
    return static_cast<HBRUSH>(handle_.get());
}

// ---- TCanvas --------------------------------------------------------------------------

TCanvas::~TCanvas() { Deselect(); }

// A derived canvas may build its DC on demand through CreateHandle; if it still has none, drawing
// is refused with EInvalidGraphic.
HDC TCanvas::Handle() {
    if (!dc_) CreateHandle();
    if (!dc_) throw EInvalidGraphic("Canvas does not allow drawing");
    return dc_;
}

// Puts back the objects the DC held before RequireAll, so this canvas's pen, brush and font are no
// longer selected; clearing the saved handles makes a second call do nothing.
void TCanvas::Deselect() {
    if (!dc_) return;
    if (oldPen_) SelectObject(dc_, oldPen_);
    if (oldBrush_) SelectObject(dc_, oldBrush_);
    if (oldFont_) SelectObject(dc_, oldFont_);
    oldPen_ = oldBrush_ = oldFont_ = nullptr;
}

// Switching DCs first restores the old DC's objects; passing the current DC changes nothing.
void TCanvas::SetHandle(HDC dc) {
    if (dc == dc_) return;
    Deselect();
    dc_ = dc;
}

void TCanvas::SetOwnedHandle(HDC dc) { SetHandle(dc); }

// Runs before each drawing call so that changes made between calls take effect. Because Deselect
// runs first, the handles saved here are always the DC's own objects, not this canvas's earlier
// ones.
void TCanvas::RequireAll() {
    HDC dc = Handle();
    // Deselect first: a pen, brush or font re-created since the last call may only be
    // deleted once it is no longer selected.
    Deselect();
    HGDIOBJ p = SelectObject(dc, pen_.Handle());
    HGDIOBJ b = SelectObject(dc, brush_.Handle());
    HGDIOBJ f = SelectObject(dc, font_.Handle());
    oldPen_ = p, oldBrush_ = b, oldFont_ = f;
    SetTextColor(dc, ColorToRGB(font_.Color()));
    // A clear brush makes text backgrounds transparent; otherwise text cells are filled with the
    // brush colour.
    if (brush_.Style() == TBrushStyle::bsClear) {
        SetBkMode(dc, TRANSPARENT);
    } else {
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, ColorToRGB(brush_.Color()));
    }
}

void TCanvas::FillRect(const RECT& r) {
    RequireAll();
    ::FillRect(dc_, &r, brush_.Handle());
}

// The border is drawn with the brush, not the pen.
void TCanvas::FrameRect(const RECT& r) {
    RequireAll();
    ::FrameRect(dc_, &r, brush_.Handle());
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    RequireAll();
    ::Rectangle(dc_, x1, y1, x2, y2);
}

// RequireAll runs even though no pen is used yet, since it also creates the DC that dc_ is read
// from.
void TCanvas::MoveTo(int x, int y) {
    RequireAll();
    MoveToEx(dc_, x, y, nullptr);
}

void TCanvas::LineTo(int x, int y) {
    RequireAll();
    ::LineTo(dc_, x, y);
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    RequireAll();
    ::TextOutA(dc_, x, y, text.data(), static_cast<int>(text.size()));
}

// Measures with the canvas's current font, since RequireAll selects it first; a failed call leaves
// the size at 0 by 0.
SIZE TCanvas::TextExtent(const std::string& text) {
    RequireAll();
    SIZE s{0, 0};
    GetTextExtentPoint32A(dc_, text.data(), static_cast<int>(text.size()), &s);
    return s;
}

void TCanvas::DrawFocusRect(const RECT& r) {
    RequireAll();
    ::DrawFocusRect(dc_, &r);
}

// Pixel access calls only Handle(), so no pen, brush or font is selected.
COLORREF TCanvas::Pixel(int x, int y) { return GetPixel(Handle(), x, y); }
void TCanvas::SetPixel(int x, int y, TColor color) { ::SetPixel(Handle(), x, y, ColorToRGB(color)); }

// Draws at natural size: the rect is the origin plus the graphic's width and height. Empty
// graphics draw nothing.
void TCanvas::Draw(int x, int y, TGraphic& graphic) {
    if (graphic.Empty()) return;
    RECT r{x, y, x + graphic.Width(), y + graphic.Height()};
    graphic.Draw(*this, r);
}

void TCanvas::StretchDraw(const RECT& r, TGraphic& graphic) {
    if (!graphic.Empty()) graphic.Draw(*this, r);
}

// Scales the source rect of the other canvas onto dest using this canvas's copy mode; rects of
// different sizes stretch or shrink.
void TCanvas::CopyRect(const RECT& dest, TCanvas& source, const RECT& src) {
    RequireAll();
    StretchBlt(dc_, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, source.Handle(), src.left,
               src.top, src.right - src.left, src.bottom - src.top, copyMode_);
}

// ---- TGraphic -------------------------------------------------------------------------

void TGraphic::Changed() {
    if (OnChange) OnChange(this);
}

// Notifies only when the flag really changes.
void TGraphic::SetTransparent(bool v) {
    if (v != transparent_) {
        transparent_ = v;
        Changed();
    }
}

// Opens the file and hands the stream to the derived class's LoadFromStream; the stream closes
// when this returns.
void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream s(fileName, TFileMode::fmOpenRead);
    LoadFromStream(s);
}

void TGraphic::SaveToFile(const std::string& fileName) {
    TFileStream s(fileName, TFileMode::fmCreate);
    SaveToStream(s);
}

// ---- TBitmap --------------------------------------------------------------------------

class TBitmap::BitmapCanvas : public TCanvas {
public:
    explicit BitmapCanvas(TBitmap& owner) : owner_(owner) {}
    ~BitmapCanvas() override { Free(); }
    // The order matters: the canvas's objects are restored, the bitmap is deselected by ending the
    // TSelectObject, and only then is the memory DC dropped. After this the owner may delete or
    // hand out its bitmap. Without a DC it does nothing.
    void Free() {
        if (!mem_) return;
        Deselect();
        bitmapSelected_.reset();
        dc_ = nullptr;
        mem_.reset();
    }

protected:
    // A memory DC is made only while the owner has a bitmap; with none, Handle() throws. The
    // bitmap stays selected until Free.
    void CreateHandle() override {
        if (mem_ || !owner_.bitmap_) return;
        TMemoryDC mem = CreateMemoryDC();
        GDICheck(mem.get());
        mem_ = std::move(mem);
        bitmapSelected_.emplace(mem_.get(), owner_.bitmap_);
        SetOwnedHandle(mem_.get());
    }

private:
    TBitmap& owner_;
    TMemoryDC mem_;
    std::optional<TSelectObject> bitmapSelected_;  // the bitmap, until the DC goes
};

// Built once on first call; its factory makes an empty TBitmap for the picture registry.
const TGraphicClass& TBitmap::Class() {
    static const TGraphicClass c{"TBitmap", [] { return std::unique_ptr<TGraphic>(new TBitmap); }};
    return c;
}

TBitmap::TBitmap() = default;
TBitmap::TBitmap(int width, int height, TPixelFormat format) { Create(width, height, format); }
// The canvas goes first, so its DC lets go of the bitmap before DeleteObject.
TBitmap::~TBitmap() {
    canvas_.reset();
    if (bitmap_) DeleteObject(bitmap_);
}

namespace {
// pfDevice and any unlisted format count as 24 bits here.
int BitsOf(TPixelFormat f) {
    switch (f) {
        case TPixelFormat::pf1bit: return 1;
        case TPixelFormat::pf4bit: return 4;
        case TPixelFormat::pf8bit: return 8;
        case TPixelFormat::pf32bit: return 32;
        default: return 24;
    }
}
// Reverses BitsOf for the five DIB depths; any other depth maps to pfDevice.
TPixelFormat FormatOf(int bits) {
    switch (bits) {
        case 1: return TPixelFormat::pf1bit;
        case 4: return TPixelFormat::pf4bit;
        case 8: return TPixelFormat::pf8bit;
        case 24: return TPixelFormat::pf24bit;
        case 32: return TPixelFormat::pf32bit;
        default: return TPixelFormat::pfDevice;
    }
}

// A DIB header with a grey (or black and white) colour table for palettised depths.
struct DibInfo {
    BITMAPINFOHEADER h;
    RGBQUAD colors[256];
};
// Fills the table with a grey ramp from black to white; e.g. 4 bits gives 16 entries in steps of
// 17 (i*255/15), and 1 bit gives black and white. Deeper formats keep a zero table and biClrUsed
// 0.
void FillInfo(DibInfo& bi, int w, int h, int bits) {
    std::memset(&bi, 0, sizeof bi);
    bi.h.biSize = sizeof(BITMAPINFOHEADER);
    bi.h.biWidth = w;
    bi.h.biHeight = h;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = static_cast<WORD>(bits);
    bi.h.biCompression = BI_RGB;
    if (bits <= 8) {
        const int n = 1 << bits;
        bi.h.biClrUsed = static_cast<DWORD>(n);
        for (int i = 0; i < n; ++i) {
            const BYTE v = static_cast<BYTE>(i * 255 / (n - 1));
            bi.colors[i] = RGBQUAD{v, v, v, 0};
        }
    }
}
}  // namespace

// Takes ownership of the new bitmap. The canvas is freed before the old bitmap is deleted, since
// it may still be selected there. bits points into a DIB section or is null.
void TBitmap::Reset(HBITMAP bitmap, int w, int h, TPixelFormat f, void* bits) {
    if (canvas_) canvas_->Free();
    if (bitmap_) DeleteObject(bitmap_);
    bitmap_ = bitmap, width_ = w, height_ = h, format_ = f, bits_ = bits;
}

// A non-positive size leaves an empty bitmap that keeps the format. pfDevice makes a
// screen-compatible bitmap with no bits pointer, and other formats make a DIB section whose bits
// ScanLine uses.
void TBitmap::Create(int w, int h, TPixelFormat f) {
    if (w <= 0 || h <= 0) {
        Reset(nullptr, 0, 0, f, nullptr);
        return;
    }
    HBITMAP bmp = nullptr;
    void* bits = nullptr;
    if (f == TPixelFormat::pfDevice) {
        const UniqueWindowDC screen;
        bmp = CreateCompatibleBitmap(screen.get(), w, h);
    } else {
        DibInfo bi;
        FillInfo(bi, w, h, BitsOf(f));
        bmp = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    }
    GDICheck(bmp);
    Reset(bmp, w, h, f, bits);
    // A new bitmap starts white, as a blank page would.
    RECT r{0, 0, w, h};
    Canvas().Brush().SetColor(clWhite);
    Canvas().FillRect(r);
}

// Without a bitmap or with a non-positive size, the bitmap is recreated empty. Otherwise the old
// one moves into a temporary that deletes it on return, after copying; e.g. 100x50 grown to 200x80
// keeps the 100x50 corner, and the rest is white.
void TBitmap::SetSize(int w, int h) {
    if (w == width_ && h == height_) return;
    if (!bitmap_ || w <= 0 || h <= 0) {
        Create(w, h, format_);
    } else {
        // Keep what fits of the old picture.
        TBitmap old;
        old.Reset(ReleaseHandle(), width_, height_, format_, bits_);
        Create(w, h, format_);
        BitBlt(Canvas().Handle(), 0, 0, std::min(w, old.width_), std::min(h, old.height_), old.Canvas().Handle(),
               0, 0, SRCCOPY);
    }
    Changed();
}

// Without a bitmap only the stored format changes, and no OnChange fires. Otherwise the picture is
// converted by blitting the old bitmap into a new one of the same size.
void TBitmap::SetPixelFormat(TPixelFormat f) {
    if (f == format_) return;
    if (!bitmap_) {
        format_ = f;
        return;
    }
    TBitmap old;
    const int w = width_, h = height_;
    old.Reset(ReleaseHandle(), w, h, format_, bits_);
    Create(w, h, f);
    BitBlt(Canvas().Handle(), 0, 0, w, h, old.Canvas().Handle(), 0, 0, SRCCOPY);
    Changed();
}

// Made on first use and kept until destruction; Reset and ReleaseHandle only free its DC.
TCanvas& TBitmap::Canvas() {
    if (!canvas_) canvas_ = std::make_unique<BitmapCanvas>(*this);
    return *canvas_;
}

// Takes ownership of the handle, and null empties the bitmap. A full DIBSECTION from GetObjectA
// marks a DIB section, giving the bits pointer and depth. Any other bitmap has no bits pointer and
// counts as pfDevice, unless it is 1-bit.
void TBitmap::SetHandle(HBITMAP bitmap) {
    if (!bitmap) {
        Reset(nullptr, 0, 0, format_, nullptr);
        Changed();
        return;
    }
    DIBSECTION ds{};
    const int got = GetObjectA(bitmap, sizeof ds, &ds);
    if (got == sizeof(DIBSECTION)) {
        Reset(bitmap, ds.dsBm.bmWidth, std::abs(ds.dsBm.bmHeight), FormatOf(ds.dsBm.bmBitsPixel), ds.dsBm.bmBits);
    } else {
        BITMAP bm{};
        GetObjectA(bitmap, sizeof bm, &bm);
        Reset(bitmap, bm.bmWidth, bm.bmHeight, bm.bmBitsPixel == 1 ? TPixelFormat::pf1bit : TPixelFormat::pfDevice,
              nullptr);
    }
    Changed();
}

// The caller then owns the handle; freeing the canvas first means the bitmap is no longer selected
// in its DC. The format is kept.
HBITMAP TBitmap::ReleaseHandle() {
    if (canvas_) canvas_->Free();
    HBITMAP b = bitmap_;
    bitmap_ = nullptr;
    bits_ = nullptr;
    width_ = height_ = 0;
    return b;
}

// An explicit colour wins; clDefault means the bottom-left pixel, with its top byte masked off.
TColor TBitmap::TransparentColor() {
    if (transparentColor_ != clDefault) return transparentColor_;
    if (!bitmap_) return clNone;
    return static_cast<TColor>(Canvas().Pixel(0, height_ - 1) & 0xFFFFFF);
}

// Takes y counted from the top, while DIB rows are stored bottom-up; e.g. with height 10, y 0 is
// row 9 in memory. Returns null for bitmaps without bits or rows out of range.
void* TBitmap::ScanLine(int y) {
    if (!bits_ || y < 0 || y >= height_) return nullptr;
    const int stride = ((width_ * BitsOf(format_) + 31) / 32) * 4;
    return static_cast<char*>(bits_) + static_cast<ptrdiff_t>(height_ - 1 - y) * stride;
}

// Scales the whole bitmap into r; in transparent mode, pixels of TransparentColor are left
// unpainted.
void TBitmap::Draw(TCanvas& canvas, const RECT& r) {
    if (!bitmap_) return;
    HDC dst = canvas.Handle();
    HDC src = Canvas().Handle();
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (Transparent()) {
        TransparentBlt(dst, r.left, r.top, w, h, src, 0, 0, width_, height_, ColorToRGB(TransparentColor()));
    } else {
        StretchBlt(dst, r.left, r.top, w, h, src, 0, 0, width_, height_, canvas.CopyMode());
    }
}

// Copied entries overwrite FillInfo's grey ramp, and biClrUsed takes their count, so the section
// uses the file's own palette. The rows arrive bottom-up, as the section stores them.
void TBitmap::LoadFromStream(TStream& stream) {
    const TDibFile file = ReadDibFile(stream);
    DibInfo bi;
    FillInfo(bi, file.Width, file.Height, file.BitCount);
    bi.h.biClrUsed = static_cast<DWORD>(file.Colors.size());
    std::memcpy(bi.colors, file.Colors.data(), file.Colors.size() * sizeof(RGBQUAD));
    void* dib = nullptr;
    HBITMAP bmp = GDICheck(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &dib, nullptr, 0));
    std::memcpy(dib, file.Bits.data(), file.Bits.size());
    Reset(bmp, file.Width, file.Height, FormatOf(file.BitCount), dib);
    Changed();
}

// Device bitmaps are saved at 24 bits. The canvas is freed before GetDIBits reads the bitmap. For
// palettised depths, all 2^bits entries of bi.colors are written after GetDIBits has run.
void TBitmap::SaveToStream(TStream& stream) {
    if (!bitmap_) return;
    TDibFile file;
    file.Width = width_, file.Height = height_;
    file.BitCount = format_ == TPixelFormat::pfDevice ? 24 : BitsOf(format_);
    DibInfo bi;
    FillInfo(bi, width_, height_, file.BitCount);
    file.Bits.assign(static_cast<size_t>(DibStride(width_, file.BitCount) * height_), '\0');
    if (canvas_) canvas_->Free();  // GetDIBits wants the bitmap deselected
    GetDIBits(UniqueWindowDC().get(), bitmap_, 0, static_cast<UINT>(height_), file.Bits.data(),
              reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
    if (file.BitCount <= 8) file.Colors.assign(bi.colors, bi.colors + (1 << file.BitCount));
    WriteDibFile(stream, file);
}

// Returns false for non-bitmap sources. A DIB section source is copied exactly, with its header,
// table or masks and its bits. Any other source is recreated at the same size and format and
// blitted. The const_cast is there because reading the source needs its canvas.
bool TBitmap::Assign(const TGraphic& source) {
    auto* src = dynamic_cast<const TBitmap*>(&source);
    if (!src) return false;
    if (src == this) return true;
    auto& s = const_cast<TBitmap&>(*src);
    DIBSECTION ds{};
    if (s.bitmap_ && s.bits_ && GetObjectA(s.bitmap_, sizeof ds, &ds) == sizeof ds) {
        // A blit would map a palettised source through the new section's own table: copy
        // the source's table and bits instead.
        struct {
            BITMAPINFOHEADER h;
            RGBQUAD colors[256];
        } bi{};
        bi.h = ds.dsBmih;
        bi.h.biSize = sizeof bi.h;
        const int bits = ds.dsBmih.biBitCount;
        if (bits <= 8) {
            // Reading the table through the source's canvas creates its DC if needed; biClrUsed
            // takes the count actually read.
            const UINT n = GetDIBColorTable(s.Canvas().Handle(), 0, 1u << bits, bi.colors);
            bi.h.biClrUsed = n;
        } else if (ds.dsBmih.biCompression == BI_BITFIELDS) {
            // With BI_BITFIELDS, the three channel masks sit where the colour table would be.
            std::memcpy(bi.colors, ds.dsBitfields, sizeof ds.dsBitfields);
        }
        void* dib = nullptr;
        HBITMAP copy =
            GDICheck(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &dib, nullptr, 0));
        GdiFlush();  // drawing queued on the source reaches its bits first
        // The stride comes from the section's own width and depth, and the absolute height also
        // covers top-down sections.
        const size_t stride = static_cast<size_t>(DibStride(ds.dsBm.bmWidth, bits));
        std::memcpy(dib, ds.dsBm.bmBits, stride * static_cast<size_t>(std::abs(ds.dsBm.bmHeight)));
        Reset(copy, s.width_, s.height_, s.format_, dib);
    } else {
        Create(s.width_, s.height_, s.format_);
        if (bitmap_) BitBlt(Canvas().Handle(), 0, 0, width_, height_, s.Canvas().Handle(), 0, 0, SRCCOPY);
    }
    transparentColor_ = s.transparentColor_;
    SetTransparent(s.Transparent());
    Changed();
    return true;
}

// Returns false when the resource is missing, cannot be locked, or is smaller than an info header;
// bad content still throws from LoadFromStream. bfOffBits stays zero, so ReadDibFile takes the
// rows right after the colour table.
bool TBitmap::LoadFromResourceName(HINSTANCE instance, const std::string& name) {
    HRSRC res = FindResourceA(instance, name.c_str(), MAKEINTRESOURCEA(2));
    if (!res) return false;
    HGLOBAL g = LoadResource(instance, res);
    const DWORD size = SizeofResource(instance, res);
    const void* p = g ? LockResource(g) : nullptr;
    if (!p || size < sizeof(BITMAPINFOHEADER)) return false;
    // The resource is a bitmap file without its 14-byte file header.
    TMemoryStream s;
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfSize = static_cast<DWORD>(sizeof fh + size);
    s.WriteBuffer(&fh, sizeof fh);
    s.WriteBuffer(p, size);
    s.SetPosition(0);
    LoadFromStream(s);
    return true;
}

// ---- TIcon ----------------------------------------------------------------------------

const TGraphicClass& TIcon::Class() {
    static const TGraphicClass c{"TIcon", [] { return std::unique_ptr<TGraphic>(new TIcon); }};
    return c;
}

TIcon::~TIcon() = default;

// Dropping data_ makes SaveToStream rebuild the file from the new handle instead of writing stale
// bytes.
void TIcon::SetHandle(HICON icon) {
    if (icon == icon_.get()) return;
    icon_.reset(icon);
    data_.clear();
    Changed();
}

HICON TIcon::ReleaseHandle() {
    HICON h = icon_.release();
    data_.clear();
    return h;
}

namespace {
// Falls back to the system icon size without an icon or its info. The colour bitmap gives the size
// directly; a monochrome mask is double height, so it is halved.
SIZE IconSize(HICON icon) {
    SIZE s{GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
    ICONINFO ii{};
    if (!icon || !GetIconInfo(icon, &ii)) return s;
    const TGdiObject color(ii.hbmColor), mask(ii.hbmMask);  // GetIconInfo hands over copies
    BITMAP bm{};
    if (ii.hbmColor && GetObjectA(ii.hbmColor, sizeof bm, &bm)) {
        s = {bm.bmWidth, bm.bmHeight};
    } else if (ii.hbmMask && GetObjectA(ii.hbmMask, sizeof bm, &bm)) {
        s = {bm.bmWidth, bm.bmHeight / 2};
    }
    return s;
}

}  // namespace

// Each call asks GDI again; no size is cached.
int TIcon::Width() const { return IconSize(icon_.get()).cx; }
int TIcon::Height() const { return IconSize(icon_.get()).cy; }

void TIcon::Draw(TCanvas& canvas, const RECT& r) {
    if (icon_) DrawIconEx(canvas.Handle(), r.left, r.top, icon_.get(), r.right - r.left, r.bottom - r.top, 0, nullptr, DI_NORMAL);
}

// Reads the rest of the stream and builds the entry PickIconEntry chooses against the system icon
// width; a zero width or height in the entry means 256. The raw bytes are kept so saving writes
// them unchanged, and on failure the current icon stays.
void TIcon::LoadFromStream(TStream& stream) {
    const int64_t size = stream.Size() - stream.Position();
    std::string bytes(static_cast<size_t>(std::max<int64_t>(0, size)), '\0');
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    TIconDirEntry e{};
    const int best = PickIconEntry(bytes, GetSystemMetrics(SM_CXICON), e);
    if (best < 0) throw EInvalidGraphic("Icon image is not valid");
    HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(bytes.data() + e.ImageOffset), e.BytesInRes, TRUE,
                                          0x00030000, e.Width ? e.Width : 256, e.Height ? e.Height : 256, LR_DEFAULTCOLOR);
    if (!icon) throw EInvalidGraphic("Icon image is not valid");
    icon_.reset(icon);
    data_ = std::move(bytes);
    entry_ = best;
    Changed();
}

// Saved file bytes win. Otherwise the file is rebuilt from the handle: a colour icon as 32-bit XOR
// bits plus a 1-bit AND mask, and a monochrome icon by splitting its double-height mask.
void TIcon::SaveToStream(TStream& stream) {
    if (!data_.empty()) {
        stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
        return;
    }
    if (!icon_) return;
    ICONINFO ii{};
    if (!GetIconInfo(icon_.get(), &ii)) throw EInvalidGraphic("Icon image is not valid");
    TGdiObject colorObj(ii.hbmColor), maskObj(ii.hbmMask);
    HBITMAP color = ii.hbmColor, mask = ii.hbmMask;
    BITMAP bm{};
    GetObjectA(mask, sizeof bm, &bm);
    const int w = bm.bmWidth;
    // Both sizes come from the mask, which matches the icon height for colour icons and is twice
    // it for monochrome ones.
    const int h = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
    const UniqueWindowDC screenDC;
    HDC screen = screenDC.get();
    const int colorBits = ii.hbmColor ? 32 : 1;
    const int64_t colorStride = DibStride(w, colorBits), maskStride = DibStride(w, 1);
    std::string xorBits, andBits;
    DibInfo bi;
    if (ii.hbmColor) {
        xorBits.resize(static_cast<size_t>(colorStride) * h);
        FillInfo(bi, w, h, 32);
        GetDIBits(screen, color, 0, static_cast<UINT>(h), xorBits.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
        andBits.resize(static_cast<size_t>(maskStride) * h);
        FillInfo(bi, w, h, 1);
        GetDIBits(screen, mask, 0, static_cast<UINT>(h), andBits.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
    } else {
        // A monochrome icon's mask holds the AND half above the XOR half; bottom-up rows
        // give the XOR rows first, as the icon file stores them.
        std::string both(static_cast<size_t>(maskStride) * h * 2, '\0');
        FillInfo(bi, w, h * 2, 1);
        GetDIBits(screen, mask, 0, static_cast<UINT>(h * 2), both.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
        xorBits = both.substr(0, both.size() / 2);
        andBits = both.substr(both.size() / 2);
    }
    const std::string file = IconFileBytes(w, h, colorBits, xorBits, andBits);
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
}

// CopyIcon gives this icon its own handle, so neither icon's release affects the other.
bool TIcon::Assign(const TGraphic& source) {
    auto* src = dynamic_cast<const TIcon*>(&source);
    if (!src) return false;
    if (src == this) return true;
    icon_.reset(src->icon_ ? CopyIcon(src->icon_.get()) : nullptr);
    data_ = src->data_;
    entry_ = src->entry_;
    Changed();
    return true;
}

// ---- TMetafile ------------------------------------------------------------------------

const TGraphicClass& TMetafile::Class() {
    static const TGraphicClass c{"TMetafile", [] { return std::unique_ptr<TGraphic>(new TMetafile); }};
    return c;
}

TMetafile::~TMetafile() {
    if (emf_) DeleteEnhMetaFile(emf_);
}

void TMetafile::Draw(TCanvas& canvas, const RECT& r) {
    if (emf_) PlayEnhMetaFile(canvas.Handle(), emf_, &r);
}

// Data with the enhanced signature at byte 40 loads as an enhanced metafile. Anything else loads
// as a Windows metafile, skipping 22 bytes when the first four match the header signature. On
// failure the current metafile stays.
void TMetafile::LoadFromStream(TStream& stream) {
    const int64_t size = stream.Size() - stream.Position();
    std::string b(static_cast<size_t>(std::max<int64_t>(0, size)), '\0');
    stream.ReadBuffer(b.data(), static_cast<int64_t>(b.size()));
    HENHMETAFILE emf = nullptr;
    if (b.size() >= 44 && b.compare(40, 4, " EMF") == 0) {
        emf = SetEnhMetaFileBits(static_cast<UINT>(b.size()), reinterpret_cast<const BYTE*>(b.data()));
    } else {
        size_t at = (b.size() >= 22 && b.compare(0, 4, "\xD7\xCD\xC6\x9A") == 0) ? 22 : 0;
        if (b.size() > at) emf = SetWinMetaFileBits(static_cast<UINT>(b.size() - at), reinterpret_cast<const BYTE*>(b.data() + at), nullptr, nullptr);
    }
    if (!emf) throw EInvalidGraphic("Metafile is not valid");
    ENHMETAHEADER h{};
    GetEnhMetaFileHeader(emf, sizeof h, &h);
    if (emf_) DeleteEnhMetaFile(emf_);
    emf_ = emf;
    // The bounds are inclusive, hence +1; e.g. left 0 and right 99 give width 100.
    width_ = h.rclBounds.right - h.rclBounds.left + 1;
    height_ = h.rclBounds.bottom - h.rclBounds.top + 1;
    Changed();
}

void TMetafile::SaveToStream(TStream& stream) {
    if (!emf_) return;
    // The first call with no buffer gives the size, and the second fills the buffer.
    const UINT n = GetEnhMetaFileBits(emf_, 0, nullptr);
    std::string b(n, '\0');
    GetEnhMetaFileBits(emf_, n, reinterpret_cast<BYTE*>(b.data()));
    stream.WriteBuffer(b.data(), n);
}

// ---- TPicture -------------------------------------------------------------------------

namespace {
struct ClipFormat {
    UINT Format;
    const TGraphicClass* GraphicClass;
};
// Lookups take the first match, so front insertion lets later registrations override built-in
// ones; jpeg and jpg both map to the JPEG class.
struct PictureRegistry {
    std::vector<TPicture::FileFormat> files;
    std::vector<ClipFormat> clips;
    PictureRegistry() {
        files.push_back({"bmp", "Bitmaps", &TBitmap::Class()});
        files.push_back({"ico", "Icons", &TIcon::Class()});
        files.push_back({"emf", "Enhanced Metafiles", &TMetafile::Class()});
        files.push_back({"wmf", "Metafiles", &TMetafile::Class()});
        files.push_back({"jpeg", "JPEG Image File", &TJPEGImage::Class()});
        files.push_back({"jpg", "JPEG Image File", &TJPEGImage::Class()});
        clips.push_back({CF_BITMAP, &TBitmap::Class()});
        clips.push_back({CF_ENHMETAFILE, &TMetafile::Class()});
    }
};
// Built on first use and shared by every TPicture.
PictureRegistry& Registry() {
    static PictureRegistry r;
    return r;
}
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

// The extension is lowercased and loses a leading dot, and goes in front so FindExtension finds it
// before older entries for the same extension.
void TPicture::RegisterFileFormat(const std::string& ext, const std::string& description, const TGraphicClass& cls) {
    std::string e = Lower(ext);
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    Registry().files.insert(Registry().files.begin(), {e, description, &cls});
}

void TPicture::RegisterClipboardFormat(UINT format, const TGraphicClass& cls) {
    Registry().clips.insert(Registry().clips.begin(), {format, &cls});
}

// Removes every entry for the class from both lists.
void TPicture::UnregisterGraphicClass(const TGraphicClass& cls) {
    auto& r = Registry();
    std::erase_if(r.files, [&](const FileFormat& f) { return f.GraphicClass == &cls; });
    std::erase_if(r.clips, [&](const ClipFormat& f) { return f.GraphicClass == &cls; });
}

// Matches without regard to case, with the dot optional; the first match wins.
const TGraphicClass* TPicture::FindExtension(const std::string& ext) {
    std::string e = Lower(ext);
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    for (const auto& f : Registry().files)
        if (f.Extension == e) return f.GraphicClass;
    return nullptr;
}

const TGraphicClass* TPicture::FindClipboardFormat(UINT format) {
    for (const auto& f : Registry().clips)
        if (f.Format == format) return f.GraphicClass;
    return nullptr;
}

// Returns a copy, so callers cannot edit the registry through it.
std::vector<TPicture::FileFormat> TPicture::FileFormats() { return Registry().files; }

void TPicture::Changed() {
    if (OnChange) OnChange(this);
}

// The previous graphic is destroyed. The new graphic's OnChange is rewired to fire the picture's,
// and null simply clears the picture.
void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic) {
    graphic_ = std::move(graphic);
    if (graphic_) graphic_->OnChange = [this](TGraphic*) { Changed(); };
    Changed();
}

// Any non-bitmap graphic is discarded for an empty bitmap; an existing bitmap is returned as it
// is.
TBitmap& TPicture::Bitmap() {
    if (!dynamic_cast<TBitmap*>(graphic_.get())) SetGraphic(std::make_unique<TBitmap>());
    return static_cast<TBitmap&>(*graphic_);
}

TIcon& TPicture::Icon() {
    if (!dynamic_cast<TIcon*>(graphic_.get())) SetGraphic(std::make_unique<TIcon>());
    return static_cast<TIcon&>(*graphic_);
}

// The class is chosen by extension alone, not by content, and the old graphic is replaced only
// after loading succeeds.
void TPicture::LoadFromFile(const std::string& fileName) {
    const std::string ext = ExtractFileExt(fileName);
    const TGraphicClass* cls = FindExtension(ext);
    if (!cls || !cls->Create) throw EInvalidGraphic("Unknown picture file extension (" + ext + ")");
    auto g = cls->Create();
    g->LoadFromFile(fileName);
    SetGraphic(std::move(g));
}

}  // namespace framework
