/*
 * Loads, plays and saves animated cursors held in a RIFF "ACON" container. Parse splits the file
 * into the header, the per-step rates, the step sequence, the title and author, and one
 * TUxIconFrame per "icon" chunk. Frames maps a step to its image through sequence_ and returns a
 * copy held in the shared result_ member, which Draw, Width, Height, AssignTo, FrameStrip and
 * Animate all read from. A timer steps index_ forward and waits for each step's rate before the
 * next one. SaveToStream writes the same chunks back, turning cursor images back into cursor
 * files.
 */
#include "components/UxAni.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "components/UxColorReduction.h"
#include "components/UxUtils.h"

using namespace framework;

namespace {


// Reads an unaligned little-endian value through memcpy. The caller must already know that the
// bytes at at lie inside d.
uint32_t U32(const std::string& d, size_t at) {
    uint32_t v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}
uint16_t U16(const std::string& d, size_t at) {
    uint16_t v;
    std::memcpy(&v, d.data() + at, 2);
    return v;
}
void PutU16(std::string& d, size_t at, uint16_t v) { std::memcpy(d.data() + at, &v, 2); }

// A text chunk's characters up to its first zero byte, at most 255.
std::string ChunkText(const std::string& d, size_t at, size_t size) {
    // A 300-byte chunk with no zero byte gives only its first 255 characters.
    const size_t n = std::min<size_t>(size, 255);
    std::string s = d.substr(at, n);
    const size_t zero = s.find('\0');
    if (zero != std::string::npos) s.resize(zero);
    return s;
}

// Registers the format with the picture registry for the life of the program.
struct Registration {
    // A static object, so the "ani" extension is registered before main and unregistered when the
    // program exits.
    Registration() { TPicture::RegisterFileFormat("ani", "ANI Image", TUxAni::Class()); }
    ~Registration() { TPicture::UnregisterGraphicClass(TUxAni::Class()); }
} registration;

// Writes chunks into a buffer, patching each size when the chunk is closed.
class ChunkWriter {
public:
    std::string out;
    // Writes the tag and a zero size placeholder, and returns the offset where the body starts;
    // Close needs that offset.
    size_t Open(const char tag[4]) {
        out.append(tag, 4);
        out.append(4, '\0');
        return out.size();
    }
    // The size counts only the body bytes written since start and goes into the 4 bytes just
    // before start. An odd size gets a pad byte that the size does not count: a 3-byte body
    // records 3 and takes 4 bytes.
    void Close(size_t start) {
        const uint32_t size = static_cast<uint32_t>(out.size() - start);
        std::memcpy(out.data() + start - 4, &size, 4);
        if (size % 2) out.push_back('\0');
    }
    void Raw(const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
};

}  // namespace

// ---- TUxIconFrame ---------------------------------------------------------------------

TUxIconFrame::TUxIconFrame() : Icon(std::make_shared<TIcon>()) {}

void TUxIconFrame::Assign(const TUxIconFrame& source) {
    if (&source == this) return;
    // A new TIcon is assigned from the source's, so this frame never shares an icon object with
    // the source; a source without an icon leaves an empty one.
    auto icon = std::make_shared<TIcon>();
    if (source.Icon) icon->Assign(*source.Icon);
    Icon = std::move(icon);
    IsIcon = source.IsIcon;
    HotSpotX = source.HotSpotX;
    HotSpotY = source.HotSpotY;
    EntryHotSpots = source.EntryHotSpots;
    Rate = source.Rate;
}

// ---- TUxAni ---------------------------------------------------------------------------

const TGraphicClass& TUxAni::Class() {
    static const TGraphicClass c{"TUxAni", [] { return std::unique_ptr<TGraphic>(new TUxAni); }};
    return c;
}

// The timer starts disabled at 100 ms. result_ drops the icon its constructor made, because Frames
// always points it at a stored image's icon.
TUxAni::TUxAni() : timer_(std::make_unique<TTimer>(nullptr)) {
    timer_->SetEnabled(false);
    timer_->SetInterval(100);
    timer_->OnTimer = [this](TComponent*) { Animate(); };
    result_.Icon.reset();
    SetTransparent(true);
}

TUxAni::~TUxAni() {
    // The timer goes first so that no Animate runs while the images are being released.
    timer_.reset();
    images_.clear();
}

void TUxAni::Reset() {
    // index_ -1 means no step is selected, which Animate and Frames both treat as nothing to show.
    images_.clear();
    rates_.clear();
    sequence_.clear();
    frameCount_ = 0;
    title_.clear();
    author_.clear();
    header_ = TAniHeader{};
    sourceColorCount_ = 0;
    index_ = -1;
    result_.Icon.reset();
}

void TUxAni::Clear() {
    // An empty object is left alone, so Changed fires only when something was removed.
    if (images_.empty()) return;
    Reset();
    Changed();
}

bool TUxAni::Assign(const TGraphic& source) {
    auto* src = dynamic_cast<const TUxAni*>(&source);
    if (!src) return false;
    if (src == this) return true;
    Clear();
    // If copying fails part way, Reset drops the partial copy before the exception is rethrown, so
    // no mix of the two objects is left behind.
    try {
        header_ = src->header_;
        title_ = src->title_;
        author_ = src->author_;
        sourceColorCount_ = src->sourceColorCount_;
        frameCount_ = src->frameCount_;
        rates_ = src->rates_;
        sequence_ = src->sequence_;
        for (const auto& image : src->images_) {
            auto f = std::make_unique<TUxIconFrame>();
            f->Assign(*image);
            images_.push_back(std::move(f));
        }
        index_ = src->index_;
        SetAnimated(src->Animated());
    } catch (...) {
        Reset();
        throw;
    }
    Changed();
    return true;
}

bool TUxAni::AssignTo(TGraphic& dest) {
    // An icon destination takes the current step's image, or a null handle when no step is
    // selected.
    if (auto* icon = dynamic_cast<TIcon*>(&dest)) {
        TUxIconFrame* f = Frames(index_);
        if (!f || !f->Icon) icon->SetHandle(nullptr);
        else icon->Assign(*f->Icon);
        return true;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        // A bitmap destination gets a horizontal strip of all steps on its own brush colour, with
        // colours reduced.
        FrameStrip(*bitmap, bitmap->Canvas().Brush().Color(), false, true);
        return true;
    }
    return false;
}

void TUxAni::FrameStrip(TBitmap& bitmap, TColor background, bool vertical, bool reduceColors) {
    // With nothing to show, the bitmap is sized 0 x 0 and left at that.
    if (images_.empty() || frameCount_ <= 0) {
        bitmap.SetSize(0, 0);
        return;
    }
    // Every slot takes the first image's size, at least 1 x 1; larger images are drawn over the
    // slots that follow theirs.
    const int w = std::max(1, images_[0]->Icon->Width()), h = std::max(1, images_[0]->Icon->Height());
    // The step count comes from the file: the strip only takes what fits a bitmap.
    const int slots = std::min(frameCount_, kMaxStripPixels / (vertical ? h : w));
    // index_ is saved here and put back after the loop.
    const int keep = index_;
    TBitmap strip(vertical ? w : w * slots, vertical ? h * slots : h, TPixelFormat::pf24bit);
    RECT all{0, 0, strip.Width(), strip.Height()};
    strip.Canvas().Brush().SetColor(background);
    strip.Canvas().FillRect(all);
    for (int i = 0; i < slots; ++i) {
        TUxIconFrame* f = Frames(i);
        if (!f || !f->Icon || f->Icon->Empty()) continue;
        const int x = vertical ? 0 : i * w, y = vertical ? i * h : 0;
        DrawIconEx(strip.Canvas().Handle(), x, y, f->Icon->Handle(), f->Icon->Width(), f->Icon->Height(), 0,
                   nullptr, DI_NORMAL);
    }
    index_ = keep;
    if (reduceColors) {
        // The colour count is at least 16, or more when the source images had a palette of more
        // colours.
        auto s = BitmapToMemoryStreamByColours(strip, std::max(sourceColorCount_, 16));
        bitmap.LoadFromStream(*s);
    } else {
        bitmap.Assign(strip);
    }
}

void TUxAni::Draw(TCanvas& canvas, const RECT& rect) {
    // Draws at the rectangle's top-left at the icon's own size; the rectangle's extent is not
    // used.
    TUxIconFrame* f = Frames(index_);
    if (!f || !f->Icon || f->Icon->Empty()) return;
    DrawIconEx(canvas.Handle(), rect.left, rect.top, f->Icon->Handle(), f->Icon->Width(), f->Icon->Height(), 0,
               nullptr, DI_NORMAL);
}

int TUxAni::Width() const {
    // Frames writes result_, so it cannot be called through a const this.
    auto* self = const_cast<TUxAni*>(this);
    TUxIconFrame* f = self->Frames(index_);
    return f && f->Icon ? f->Icon->Width() : 0;
}

int TUxAni::Height() const {
    auto* self = const_cast<TUxAni*>(this);
    TUxIconFrame* f = self->Frames(index_);
    return f && f->Icon ? f->Icon->Height() : 0;
}

void TUxAni::SetWidth(int) { throw EInvalidGraphic("Impossible de modifier la taille d'une icône"); }
void TUxAni::SetHeight(int) { throw EInvalidGraphic("Impossible de modifier la taille d'une icône"); }

void TUxAni::LoadFromClipboardFormat(UINT, HANDLE) {
    throw EInvalidGraphic("Le Presse-papiers ne supporte pas les icônes");
}
void TUxAni::SaveToClipboardFormat(UINT&, HANDLE&) {
    throw EInvalidGraphic("Le Presse-papiers ne supporte pas les icônes");
}

TUxIconFrame* TUxAni::Frames(int i) {
    // i is a step, not an image index. With a sequence, the step names its image; without one,
    // step i is image i.
    if (i < 0 || i >= frameCount_) return nullptr;
    const size_t image = sequence_.empty() ? static_cast<size_t>(i) : sequence_[static_cast<size_t>(i)];
    if (image >= images_.size()) return nullptr;
    const TUxIconFrame& src = *images_[image];
    // result_ shares the stored image's icon through the shared_ptr, and the returned pointer is
    // to result_ itself, so each call overwrites what the previous one returned.
    result_.Icon = src.Icon;
    result_.IsIcon = src.IsIcon;
    result_.HotSpotX = src.HotSpotX;
    result_.HotSpotY = src.HotSpotY;
    result_.EntryHotSpots = src.EntryHotSpots;
    // A step takes its own rate when the rate list covers it, else the header's JifRate.
    result_.Rate = rates_.empty() ? header_.JifRate
                   : static_cast<size_t>(i) < rates_.size() ? rates_[static_cast<size_t>(i)]
                                                            : header_.JifRate;
    return &result_;
}

TIcon* TUxAni::Icons(int i) {
    if (i < 0 || i >= static_cast<int>(images_.size())) return nullptr;
    return images_[static_cast<size_t>(i)]->Icon.get();
}

void TUxAni::SetIndex(int v) {
    // Values out of range, or equal to the current step, are ignored without Changed.
    if (v >= 0 && v < frameCount_ && v != index_) {
        index_ = v;
        Changed();
    }
}

bool TUxAni::Animated() const { return timer_->Enabled(); }
void TUxAni::SetAnimated(bool v) { timer_->SetEnabled(v); }
unsigned TUxAni::TimerInterval() const { return timer_->Interval(); }

// A rate counts jiffies of 1/60 s: rate 6 gives 600 / 6 = 100 ms, and rate 1 gives 16 ms.
unsigned TUxAni::RateToInterval(uint32_t rate) {
    // In 64 bits: a rate near 2^32 jiffies would overflow rate * 100 in 32.
    const uint64_t ms = uint64_t{rate} * 100 / 6;
    // A zero rate falls back to 100 ms, so the timer never runs with a zero interval.
    if (ms == 0) return 100;
    return static_cast<unsigned>(std::min<uint64_t>(ms, std::numeric_limits<unsigned>::max()));
}

void TUxAni::Animate() {
    // The timer is stopped while stepping and started again with the new step's interval.
    timer_->SetEnabled(false);
    if (index_ == -1 || frameCount_ <= 0) return;
    // Steps wrap around: with 4 steps, index 3 goes to 0.
    index_ = (index_ + 1) % frameCount_;
    TUxIconFrame* f = Frames(index_);
    timer_->SetInterval(RateToInterval(f ? f->Rate : header_.JifRate));
    Changed();
    timer_->SetEnabled(true);
}

void TUxAni::AddImage(const TUxIconFrame& frame) {
    auto f = std::make_unique<TUxIconFrame>();
    f->Assign(frame);
    images_.push_back(std::move(f));
    // With a sequence set, adding an image does not add a step; without one, each image is one
    // step.
    if (sequence_.empty()) frameCount_ = static_cast<int>(images_.size());
    if (index_ < 0) index_ = 0;
    header_.cbSizeOf = sizeof(TAniHeader);
    // Bit 0 of Flags is the bit Parse requires, so the header stays readable after a save.
    header_.Flags |= 1;
    header_.cFrames = static_cast<uint32_t>(images_.size());
    header_.cSteps = static_cast<uint32_t>(frameCount_);
    Changed();
}

void TUxAni::SetSequence(std::vector<uint32_t> sequence) {
    sequence_ = std::move(sequence);
    frameCount_ = static_cast<int>(sequence_.empty() ? images_.size() : sequence_.size());
    header_.cSteps = static_cast<uint32_t>(frameCount_);
    // A current step beyond the new count moves to step 0, or to -1 when no steps are left.
    if (index_ >= frameCount_) index_ = frameCount_ ? 0 : -1;
}

// ---- reading --------------------------------------------------------------------------

void TUxAni::LoadFromStream(TStream& stream) {
    // Reads everything from the current position to the end of the stream.
    const int64_t size = stream.Size() - stream.Position();
    std::string data(static_cast<size_t>(std::max<int64_t>(0, size)), '\0');
    stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    // An empty remainder leaves the current animation untouched.
    if (data.empty()) return;
    try {
        Parse(data);
    } catch (...) {
        // On a failed parse the object is emptied and Changed reported before the error is
        // rethrown.
        Reset();
        Changed();
        throw;
    }
    if (frameCount_ > 0) index_ = 0;
    Changed();
}

// Reads one "icon" chunk: an icon or cursor file. False when it cannot be loaded.
bool TUxAni::ReadImage(const std::string& chunk) {
    // The chunk is an icon or cursor file: a zero reserved word, type 1 or 2, an image count, then
    // 16-byte directory entries from offset 6. It must hold the whole directory.
    if (chunk.size() < 6 || U16(chunk, 0) != 0) return false;
    const uint16_t type = U16(chunk, 2), count = U16(chunk, 4);
    if ((type != 1 && type != 2) || count == 0 || chunk.size() < 6 + 16u * count) return false;
    auto frame = std::make_unique<TUxIconFrame>();
    frame->IsIcon = type == 1;
    std::string file = chunk;
    // file is a patched copy handed to the icon loader; chunk keeps the original bytes.
    PutU16(file, 2, 1);  // a cursor file becomes an icon file for the icon loader
    for (int i = 0; i < count; ++i) {
        const size_t entry = 6 + 16u * i;
        // Each entry holds its image's size at +8 and its offset at +12. Both are checked against
        // the chunk before the bitmap header is read.
        const uint32_t bytes = U32(chunk, entry + 8), offset = U32(chunk, entry + 12);
        int bits = 0;
        if (offset <= chunk.size() && bytes <= chunk.size() - offset && bytes >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER bih;
            std::memcpy(&bih, chunk.data() + offset, sizeof bih);
            if (bih.biSize >= sizeof bih) {
                // The depth is bit count times planes, with at least one plane. Only 1-, 4- and
                // 8-bit images raise the palette size that FrameStrip reduces to.
                bits = bih.biBitCount * std::max<int>(1, bih.biPlanes);
                const int colors = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
                sourceColorCount_ = std::max(sourceColorCount_, colors);
            }
        }
        if (!frame->IsIcon) {
            // A cursor entry holds its hot spot where an icon entry holds planes and bit
            // count: keep the hot spot, and give the icon loader the real depth.
            frame->EntryHotSpots.push_back(POINT{U16(chunk, entry + 4), U16(chunk, entry + 6)});
            // When no readable bitmap header was found, bits is still 0 and goes into the entry as
            // the depth.
            PutU16(file, entry + 4, 1);
            PutU16(file, entry + 6, static_cast<uint16_t>(std::clamp(bits, 0, 0xFFFF)));
        }
    }
    try {
        TMemoryStream s;
        s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
        s.SetPosition(0);
        frame->Icon->LoadFromStream(s);
    } catch (const std::exception&) {
        return false;
    }
    if (frame->IsIcon) {
        // An icon has no hot spot of its own, so its centre is used.
        frame->HotSpotX = frame->Icon->Width() / 2;
        frame->HotSpotY = frame->Icon->Height() / 2;
    } else {
        // The hot spot of the image the icon shows.
        const int shown = std::max(0, frame->Icon->ImageIndex());
        frame->HotSpotX = frame->EntryHotSpots[static_cast<size_t>(shown)].x;
        frame->HotSpotY = frame->EntryHotSpots[static_cast<size_t>(shown)].y;
    }
    // The header's default rate is stored here; steps with their own rates get them from rates_ in
    // Frames.
    frame->Rate = header_.JifRate;
    images_.push_back(std::move(frame));
    return true;
}

void TUxAni::Parse(const std::string& d) {
    // Anything not starting with a RIFF "ACON" header is rejected before the current content is
    // reset.
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "ACON") != 0) RaisePictureReadError();
    Reset();
    bool haveSeq = false, haveHeader = false, imagesDone = false;
    size_t pos = 12;
    // Each chunk needs 8 header bytes; fewer trailing bytes end the walk without an error.
    while (d.size() - pos >= 8) {
        const std::string tag = d.substr(pos, 4);
        const uint64_t size = U32(d, pos + 4);
        pos += 8;
        // Every size is held against what is left; a pad byte missing at the very end is
        // forgiven.
        if (size > d.size() - pos) RaisePictureReadError();
        const size_t body = pos;
        // Example: a 5-byte chunk followed by 5 bytes of data skips 5 instead of 6, because the
        // advance is capped at what remains.
        pos += static_cast<size_t>(std::min<uint64_t>(size + (size % 2), d.size() - pos));
        if (tag == "anih") {
            if (size < sizeof(TAniHeader)) RaisePictureReadError();
            std::memcpy(&header_, d.data() + body, sizeof header_);
            // Bit 0 of Flags must be set and cFrames must not be zero; cFrames is later replaced
            // with the real image count.
            if (!(header_.Flags & 1) || header_.cFrames == 0) RaisePictureReadError();
            haveHeader = true;
        } else if (tag == "rate") {
            // Whole 4-byte values only: a 10-byte chunk gives 2 rates.
            rates_.assign(static_cast<size_t>(size / 4), 0);
            if (!rates_.empty()) std::memcpy(rates_.data(), d.data() + body, rates_.size() * 4);
        } else if (tag == "seq ") {
            sequence_.assign(static_cast<size_t>(size / 4), 0);
            if (!sequence_.empty()) std::memcpy(sequence_.data(), d.data() + body, sequence_.size() * 4);
            haveSeq = true;
        } else if (tag == "LIST") {
            if (size < 4) RaisePictureReadError();
            const std::string type = d.substr(body, 4);
            size_t at = body + 4;
            // size was already checked against the data, so end lies inside d.
            const size_t end = body + static_cast<size_t>(size);
            if (type == "fram") {
                while (end - at > 7) {
                    const std::string sub = d.substr(at, 4);
                    const uint64_t subSize = U32(d, at + 4);
                    at += 8;
                    if (subSize > end - at) RaisePictureReadError();
                    // After the first icon that fails to load, later icons are skipped, so the
                    // images loaded so far keep their positions.
                    if (sub == "icon" && !imagesDone) {
                        if (!ReadImage(d.substr(at, static_cast<size_t>(subSize)))) imagesDone = true;
                    }
                    at += static_cast<size_t>(std::min<uint64_t>(subSize + (subSize % 2), end - at));
                }
            } else if (type == "INFO") {
                while (end - at > 7) {
                    const std::string sub = d.substr(at, 4);
                    const uint64_t subSize = U32(d, at + 4);
                    at += 8;
                    // Unlike in the frame list, a sub-chunk too long for its list ends the list
                    // quietly instead of failing the load.
                    if (subSize > end - at) break;  // longer than the list: the list ends
                    if (sub == "INAM") title_ = ChunkText(d, at, static_cast<size_t>(subSize));
                    else if (sub == "IART") author_ = ChunkText(d, at, static_cast<size_t>(subSize));
                    at += static_cast<size_t>(std::min<uint64_t>(subSize + (subSize % 2), end - at));
                }
            }
        }
    }
    if (images_.empty() || !haveHeader) RaisePictureReadError();
    // A sequence only counts when a "seq " chunk was read.
    if (!haveSeq) sequence_.clear();
    frameCount_ = static_cast<int>(haveSeq ? sequence_.size() : images_.size());
    if (frameCount_ == 0) RaisePictureReadError();
    header_.cFrames = static_cast<uint32_t>(images_.size());
    // Every step must name an image and have a rate when rates are given.
    for (uint32_t s : sequence_)
        if (s >= images_.size()) RaisePictureReadError();
    // Rates, when present, must cover every step; extra rates are allowed.
    if (!rates_.empty() && rates_.size() < static_cast<size_t>(frameCount_)) RaisePictureReadError();
}

// ---- writing --------------------------------------------------------------------------

void TUxAni::SaveToStream(TStream& stream) {
    if (images_.empty()) throw EInvalidGraphic("Image non valide");
    ChunkWriter w;
    // The RIFF size is patched by hand at the end instead of through Close, so no pad byte is
    // added after the last chunk.
    const size_t riff = w.Open("RIFF");
    w.Raw("ACON", 4);
    // The INFO list is written only when there is a title or an author; each text is stored with
    // its closing zero byte.
    if (!title_.empty() || !author_.empty()) {
        const size_t list = w.Open("LIST");
        w.Raw("INFO", 4);
        if (!title_.empty()) {
            const size_t c = w.Open("INAM");
            w.Raw(title_.c_str(), title_.size() + 1);
            w.Close(c);
        }
        if (!author_.empty()) {
            const size_t c = w.Open("IART");
            w.Raw(author_.c_str(), author_.size() + 1);
            w.Close(c);
        }
        w.Close(list);
    }
    TAniHeader h = header_;
    // The saved header takes its size and frame count from the object itself, and always has the
    // Flags bit that Parse requires.
    h.cbSizeOf = sizeof h;
    h.cFrames = static_cast<uint32_t>(images_.size());
    h.Flags |= 1;
    const size_t anih = w.Open("anih");
    w.Raw(&h, sizeof h);
    w.Close(anih);
    if (!rates_.empty()) {
        const size_t c = w.Open("rate");
        w.Raw(rates_.data(), rates_.size() * 4);
        w.Close(c);
    }
    if (!sequence_.empty()) {
        const size_t c = w.Open("seq ");
        w.Raw(sequence_.data(), sequence_.size() * 4);
        w.Close(c);
    }
    const size_t list = w.Open("LIST");
    w.Raw("fram", 4);
    for (const auto& image : images_) {
        TMemoryStream s;
        image->Icon->SaveToStream(s);
        std::string file = s.Bytes();
        // A cursor stays a cursor: type 2, each directory entry with its own hot spot; the
        // image shown has the frame's (an icon made from a handle has that entry only).
        if (!image->IsIcon && file.size() >= 6) {
            // Entries +4 and +6 get the hot spot, in the slots where an icon file holds planes and
            // bit count.
            PutU16(file, 2, 2);
            const uint16_t count = U16(file, 4);
            const int shown = image->Icon->ImageIndex();
            // Per-entry hot spots are used only when there is one for each directory entry. The
            // entry shown always takes the frame's HotSpotX and HotSpotY.
            const bool own = image->EntryHotSpots.size() == count;
            // The loop also stops at the end of the saved bytes, so a count larger than the data
            // does not write past it.
            for (size_t i = 0; i < count && 6 + 16 * (i + 1) <= file.size(); ++i) {
                POINT spot{image->HotSpotX, image->HotSpotY};
                if (own && static_cast<int>(i) != shown) spot = image->EntryHotSpots[i];
                PutU16(file, 6 + 16 * i + 4, static_cast<uint16_t>(spot.x));
                PutU16(file, 6 + 16 * i + 6, static_cast<uint16_t>(spot.y));
            }
        }
        const size_t c = w.Open("icon");
        w.Raw(file.data(), file.size());
        w.Close(c);
    }
    w.Close(list);
    // Everything after the 8-byte RIFF header counts; riff is 8, so the size goes at offset 4.
    const uint32_t riffSize = static_cast<uint32_t>(w.out.size() - 8);
    std::memcpy(w.out.data() + riff - 4, &riffSize, 4);
    stream.WriteBuffer(w.out.data(), static_cast<int64_t>(w.out.size()));
}
