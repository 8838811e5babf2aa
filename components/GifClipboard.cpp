// The GIF image on the clipboard: its own registered format holding the file's bytes behind
// a 4-byte length, beside a CF_BITMAP of the first frame for other programs.
#include <cstring>

#include "components/UxGIF.h"
#include "components/UxUtils.h"

using namespace framework;

namespace {

// Locks a global block for a scope.
class GlobalView {
public:
    // Locks the block on construction and unlocks it on destruction; a null handle gives a null
    // pointer and a size of 0.
    explicit GlobalView(HGLOBAL g) : g_(g), p_(g ? static_cast<const char*>(GlobalLock(g)) : nullptr) {}
    ~GlobalView() { if (p_) GlobalUnlock(g_); }
    GlobalView(const GlobalView&) = delete;
    GlobalView& operator=(const GlobalView&) = delete;
    const char* get() const { return p_; }
    size_t size() const { return p_ ? GlobalSize(g_) : 0; }

private:
    HGLOBAL g_;
    const char* p_;
};

}  // namespace

UINT CF_UXGIF() {
    // The function-local static registers the format once per process, and every later call
    // returns the same id.
    static const UINT format = RegisterClipboardFormatA("UxGIF Image");
    return format;
}

void TUxGIFImage::SaveToClipboardFormat(UINT& format, HANDLE& data) {
    if (frames_.empty()) throw EInvalidGraphic("No GIF Data to write");
    format = CF_BITMAP;
    data = CopyImage(frames_[0]->Bitmap().Handle(), IMAGE_BITMAP, 0, 0, 0);
    // If any frame lacks its data, only the first frame's bitmap is offered.
    for (const auto& f : frames_)
        if (!f->HasData()) return;
    TMemoryStream s;
    WriteData(s);
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(s.Bytes().size()));
    if (!g) return;
    if (void* p = GlobalLock(g)) {
        std::memcpy(p, s.Memory(), s.Bytes().size());
        GlobalUnlock(g);
        // On success the clipboard owns the block, so it must not be freed; every other path frees
        // it below.
        if (SetClipboardData(CF_UXGIF(), g)) return;
    }
    GlobalFree(g);
}

void TUxGIFImage::LoadFromClipboardFormat(UINT format, HANDLE data) {
    // The registered format, when present, wins over the passed format and data.
    if (HANDLE whole = IsClipboardFormatAvailable(CF_UXGIF()) ? GetClipboardData(CF_UXGIF()) : nullptr) {
        GlobalView view(static_cast<HGLOBAL>(whole));
        if (!view.get() || view.size() < 4) RaisePictureReadError();
        uint32_t size;
        std::memcpy(&size, view.get(), 4);
        // Subtracting only after the size check of 4 cannot wrap: a 10-byte block accepts a prefix
        // of up to 6.
        if (size > view.size() - 4) RaisePictureReadError();  // a prefix larger than the block
        ParseOrReset(std::string(view.get() + 4, size));
        // A bitmap also on the clipboard replaces frame 0's bitmap with a DIB-section copy.
        if (HANDLE b = !frames_.empty() && IsClipboardFormatAvailable(CF_BITMAP) ? GetClipboardData(CF_BITMAP) : nullptr) {
            frames_[0]->bitmap_ = std::make_unique<TBitmap>();
            frames_[0]->bitmap_->SetHandle(static_cast<HBITMAP>(CopyImage(b, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
        }
        Changed();
        return;
    }
    // Without the registered format, only a non-null CF_BITMAP handle is accepted.
    if (format != CF_BITMAP || !data) throw EInvalidGraphic("Unsupported clipboard format");
    TBitmap b;
    b.SetHandle(static_cast<HBITMAP>(CopyImage(data, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
    Assign(b);
}
